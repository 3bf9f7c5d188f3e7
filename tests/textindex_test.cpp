// The screen-text index: the recognizer's queue, words and boxes, search,
// and what deletions leave behind.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "core/db.h"
#include "core/textindex.h"
#include "core/textquery.h"
#include "support/rawstore.h"
#include "support/storefixture.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

TimePoint atMillis(std::int64_t ms) { return TimePoint(std::chrono::milliseconds(ms)); }

std::int64_t rawCount(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.string().c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
}

std::vector<ScreenWord> wordsOf(std::initializer_list<std::string> texts) {
    std::vector<ScreenWord> words;
    std::int32_t x = 10;
    for (const auto& t : texts) {
        words.push_back(ScreenWord{t, x, 20, 30 + x, 12});
        x += 70;
    }
    return words;
}

class TextIndex : public StoreWithSession {
protected:
    void TearDown() override {
        StoreWithSession::TearDown();
        dbSetCurrentSession(0);
    }

    std::int64_t shot(std::int64_t ms, std::string_view title = "", std::vector<unsigned char> jpeg = {1, 2, 3}) {
        auto done = dbInsert(session_, atMillis(ms), title, "prog", 1, 1920, 1080, jpeg);
        EXPECT_TRUE(done) << done.error().msg;
        return rawCount(storeFile(), "SELECT MAX(id) FROM screenshots");
    }
    std::int64_t shotWithText(std::int64_t ms, std::initializer_list<std::string> texts) {
        std::int64_t id = shot(ms);
        auto words = wordsOf(texts);
        EXPECT_TRUE(dbStoreScreenText(id, words));
        return id;
    }
    static std::vector<std::int64_t> found(std::string_view query, SearchOrder order = SearchOrder::oldestFirst) {
        auto hits = dbSearch(query, order);
        EXPECT_TRUE(hits) << query << ": " << hits.error().msg;
        std::vector<std::int64_t> ids;
        for (const auto& h : hits.value_or(std::vector<SearchHit>{})) ids.push_back(h.shot.ID);
        return ids;
    }
    std::int64_t textRows() const {
        return rawCount(storeFile(), "SELECT (SELECT COUNT(*) FROM screen_text) + (SELECT COUNT(*) FROM screen_text_state)");
    }
};

TEST_F(TextIndex, QueueGivesNewestFirstRetriesOnceThenSkipsAndCountsTheBacklog) {
    auto a = shot(1), b = shot(2), c = shot(3);
    EXPECT_EQ(dbTextBacklog().value_or(-1), 3);
    auto job = dbNextTextJob();
    ASSERT_TRUE(job && *job);
    EXPECT_EQ((*job)->id, c);
    EXPECT_EQ((*job)->width, 1920);
    EXPECT_EQ((*job)->height, 1080);
    EXPECT_EQ((*job)->monitorCount, 1);

    ASSERT_TRUE(dbStoreScreenText(c, {}));  // no words is still read
    ASSERT_TRUE(dbMarkTextAttemptFailed(b));
    job = dbNextTextJob();
    EXPECT_EQ((*job)->id, b);
    EXPECT_EQ((*job)->attempts, 1);
    ASSERT_TRUE(dbMarkTextAttemptFailed(b));
    EXPECT_EQ((*dbNextTextJob())->id, a);
    EXPECT_EQ(dbTextBacklog().value_or(-1), 1);
    ASSERT_TRUE(dbStoreScreenText(a, wordsOf({"x"})));
    EXPECT_FALSE(*dbNextTextJob());
    EXPECT_EQ(dbTextBacklog().value_or(-1), 0);

    // The pending ones are found through the partial index, not a scan.
    EXPECT_EQ(rawCount(storeFile(), "SELECT COUNT(*) FROM pragma_index_list('screen_text_state') "
                                 "WHERE name = 'idx_text_pending' AND partial = 1"),
              1);
}

TEST_F(TextIndex, WordsAndBoxesRoundTripAndAScreenshotDeletedMeanwhileStaysDeleted) {
    std::vector<ScreenWord> words{{"Übersicht", 0, 0, 1, 1}, {"東京都", 70000, 40000, 3, 200}, {"a\nb", 5, 6, 7, 8}};
    auto id = shot(1);
    const std::int64_t emptyIndex = dbTextIndexBytes().value_or(0);
    EXPECT_GT(emptyIndex, 0) << "the tables' pages count from the start";
    ASSERT_TRUE(dbStoreScreenText(id, words));
    auto many = shot(2);
    std::vector<ScreenWord> page(5000, ScreenWord{"Seitentext", 1, 2, 3, 4});
    for (std::size_t i = 0; i < page.size(); ++i) page[i].text += std::to_string(i);
    ASSERT_TRUE(dbStoreScreenText(many, page));
    EXPECT_GT(dbTextIndexBytes().value_or(0), emptyIndex + 50000);
    ASSERT_EQ(dbDeleteRange(2, 2).value_or(0), 1);
    auto back = dbScreenWords(id);
    ASSERT_TRUE(back) << back.error().msg;
    ASSERT_EQ(back->size(), 3u);
    EXPECT_EQ((*back)[1].text, "東京都");
    EXPECT_EQ((*back)[1].x, 70000);
    EXPECT_EQ((*back)[1].h, 200);
    EXPECT_EQ((*back)[2].text, "a b");
    EXPECT_EQ((*back)[2].w, 7);

    // Read again (a retry after a restart) replaces the words.
    ASSERT_TRUE(dbStoreScreenText(id, wordsOf({"neu"})));
    EXPECT_EQ(dbScreenWords(id)->size(), 1u);
    EXPECT_TRUE(found("Übersicht").empty());

    ASSERT_EQ(dbDeleteRange(1, 1).value_or(0), 1);
    ASSERT_TRUE(dbStoreScreenText(id, words));
    EXPECT_EQ(textRows(), 0);
    EXPECT_TRUE(dbScreenWords(id)->empty());
}

TEST_F(TextIndex, AStoreFromBeforeGetsTheTablesWithEveryScreenshotPending) {
    closeDB();
    fs::remove_all(tmp_.path());
    fs::create_directories(tmp_.path());
    sqlOn(storeFile(), std::string(kEarlierSchema) +
                        "INSERT INTO sessions VALUES (1, 'alt', 0);"
                        "INSERT INTO screenshots (session_id, captured_at, jpeg_data) VALUES (1, 1, x'00'), (1, 2, x'00');"
                        "SELECT 0;");
    ASSERT_TRUE(openDB(tmp_.path().string()));
    EXPECT_EQ(dbTextBacklog().value_or(-1), 2);
    EXPECT_EQ((*dbNextTextJob())->id, 2);
    ASSERT_TRUE(dbStoreScreenText(2, {}));
    closeDB();
    ASSERT_TRUE(openDB(tmp_.path().string()));  // a second open adds nothing
    EXPECT_EQ(dbTextBacklog().value_or(-1), 1);
}

TEST_F(TextIndex, SearchMatchesWordsCaseAndDiacriticsFreeWithTheLastWordAsPrefix) {
    auto invoice = shotWithText(1, {"Rechnung", "Nr.", "4711", "Übersicht"});
    auto titled = shot(2, "Rechnungen – Editor");
    auto tokyo = shotWithText(3, {"東京都庁の案内", "Seite"});
    auto syntax = shotWithText(4, {"\"quoted\"", "NEAR(a", "words:x", "(open", "-minus", "star*", "OR", "AND"});
    // A line of Chinese as the recognizer cuts it, and a Latin word that
    // ends a run of it.
    auto weather = shotWithText(5, {"今天", "的", "天", "气预报", "Wetter", "很好"});
    struct Case {
        std::string query;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {"rechnung", {invoice, titled}},
        {"RECHNUNG übersicht", {invoice}},
        {"ubersicht", {invoice}},
        {"rech", {invoice, titled}},
        {"rech 4711", {}},  // only the last word is a prefix
        {"rechnung 47", {invoice}},
        {"rechnung nichtda", {}},      // every word must match
        {"京都", {tokyo}},
        {"都庁の案", {tokyo}},
        {"東京 seite", {tokyo}},
        {"京東", {}},
        {"天的天气", {weather}},
        {"的天", {weather}},
        {"天气预报", {weather}},
        {"预报很好", {}},  // a Latin word between: not one run
        // Query syntax is searched as the words it contains, never obeyed.
        {"\"quoted", {syntax}},
        {"NEAR(a", {syntax}},
        {"words:x", {syntax}},
        {"bigrams:x", {}},
        {"(open", {syntax}},
        {"-minus", {syntax}},
        {"star*", {syntax}},
        {"rechnung OR seite", {}},
        {"AND", {syntax}},
        {"*", {}},
        {"\"", {}},
        {")", {}},
        {"", {1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.query), c.ids) << c.query;

    EXPECT_EQ(found("rechnung", SearchOrder::newestFirst), (std::vector<std::int64_t>{titled, invoice}));
    auto hits = dbSearch("rechnung", SearchOrder::oldestFirst);
    EXPECT_TRUE((*hits)[0].inScreenText);
    EXPECT_FALSE((*hits)[1].inScreenText);
}

TEST_F(TextIndex, MatchedWordsAndSnippetPointAtTheFoundWords) {
    auto id = shotWithText(1, {"Die", "Rechnung", "vom", "Amt", "für", "Übersicht", "東京都庁"});
    auto matched = dbMatchedWords(id, "rechnung ubers");
    ASSERT_TRUE(matched) << matched.error().msg;
    EXPECT_EQ(*matched, (std::vector<std::size_t>{1, 5}));
    EXPECT_EQ(*dbMatchedWords(id, "京都"), std::vector<std::size_t>{6});
    auto cut = shotWithText(2, {"天气", "Amt", "今天", "的", "天气", "预报"});
    EXPECT_EQ(*dbMatchedWords(cut, "的天气预"), (std::vector<std::size_t>{3, 4, 5}));
    EXPECT_EQ(*dbMatchedWords(cut, "amt 天气"), (std::vector<std::size_t>{0, 1, 4}));
    EXPECT_TRUE(dbMatchedWords(id, "nichtda")->empty());
    EXPECT_EQ(dbTextSnippet(id, "amt").value_or(""), "Die Rechnung vom Amt für Übersicht 東京都庁");
    EXPECT_EQ(dbTextSnippet(id, "nichtda").value_or("x"), "");
}

// Every deletion path takes text, boxes and state along, and neither the
// file nor its log keeps a deleted word once the deletion is done.
TEST_F(TextIndex, EveryDeletionPathRemovesTheTextAndLeavesNoWordInTheFiles) {
    const std::string secret = "Qzxgeheimwort";
    auto onDisk = [&](const std::string& needle) {
        return testutil::readFile(storeFile()).find(needle) != std::string::npos ||
               testutil::readFile(tmp_.path() / "recorder.db-wal").find(needle) != std::string::npos;
    };
    const std::int64_t now = unixMillis(std::chrono::system_clock::now());
    struct Path {
        const char* name;
        std::function<std::int64_t()> remove;
        std::int64_t capturedAt;
    } paths[] = {
        {"retention", [] { return dbCleanup(5).value_or(0); }, now - 10LL * 86400 * 1000},
        {"range", [] { return dbDeleteRange(100, 200).value_or(0); }, 150},
        {"storage limit",
         [] {
             const std::int64_t before = dbStats()->count;
             dbRequestStorageLimit(20000);
             dbWaitForStorageLimit();
             return before - dbStats()->count;
         },
         300},
    };
    for (const auto& path : paths) {
        auto doomed = shot(path.capturedAt, "", std::vector<unsigned char>(20000, 'j'));
        ASSERT_TRUE(dbStoreScreenText(doomed, wordsOf({secret, "Kontostand"})));
        auto kept = shotWithText(now, {"bleibt"});
        ASSERT_TRUE(onDisk(secret)) << path.name;
        ASSERT_TRUE(onDisk("qzxgeheimwort")) << path.name << ": the index form";

        EXPECT_EQ(path.remove(), 1) << path.name;
        EXPECT_EQ(rawCount(storeFile(), "SELECT COUNT(*) FROM screen_text_state WHERE id = " + std::to_string(doomed)), 0);
        EXPECT_TRUE(found("kontostand").empty()) << path.name;
        EXPECT_EQ(found("bleibt"), std::vector<std::int64_t>{kept}) << path.name;
        EXPECT_FALSE(onDisk(secret)) << path.name;
        EXPECT_FALSE(onDisk("qzxgeheimwort")) << path.name;
        ASSERT_EQ(dbDeleteRange(now, now).value_or(0), 1);
    }
    EXPECT_EQ(textRows(), 0);
}

// A deletion of an index larger than a merge step, with text stored for
// new screenshots between the steps: the merge goes on until every deleted
// word is gone from the file and its log, and nothing else is lost.
TEST_F(TextIndex, ALargeDeletionMergesInStepsBesideNewTextAndLeavesNoDeletedWord) {
    // The kept words sort first and fill more pages than a merge step
    // writes, so the deleted ones are reached only by later steps.
    constexpr int shots = 1500, doomed = 500, wordsPerShot = 100;
    auto storeShot = [&](std::int64_t ms, const std::string& kind) {
        auto id = dbInsert(session_, atMillis(ms), "", "prog", 1, 1920, 1080, std::vector<unsigned char>{1});
        ASSERT_TRUE(id);
        std::vector<ScreenWord> words;
        // Scattered letters share few prefixes, so the words fill many pages.
        for (int w = 0; w < wordsPerShot; ++w)
            words.push_back(ScreenWord{
                fmt::format("{}q{:08x}", kind, static_cast<std::uint32_t>(*id * wordsPerShot + w) * 2654435761u)});
        EXPECT_TRUE(dbStoreScreenText(*id, words));
    };
    // One transaction each, as the recognizer stores them: many segments
    // on several levels.
    for (int i = 0; i < shots; ++i) storeShot(i, i < doomed ? "geheim" : "bleibt");

    std::atomic<bool> deleting = true;
    std::atomic<int> arrived = 0;
    std::thread recognizer([&] {
        while (deleting) {
            storeShot(100'000 + arrived, "neu");
            ++arrived;
            // Far faster than any recognizer, yet leaves the merge to the
            // deletion: each store also merges a little.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto deleted = dbDeleteRange(0, doomed - 1);
    deleting = false;
    recognizer.join();
    ASSERT_TRUE(deleted) << deleted.error().msg;
    EXPECT_EQ(*deleted, doomed);
    EXPECT_GT(arrived, 0);

    closeDB();
    for (const fs::path& file : {storeFile(), fs::path(storeFile().string() + "-wal")}) {
        const std::string bytes = testutil::readFile(file);
        EXPECT_EQ(bytes.find("geheimq"), std::string::npos) << file;
        EXPECT_EQ(bytes.find("geheimQ"), std::string::npos) << file;
    }
    EXPECT_EQ(rawCount(storeFile(), "SELECT COUNT(*) FROM screen_text"), shots - doomed + arrived);
    EXPECT_EQ(rawCount(storeFile(), "SELECT COUNT(*) FROM screen_text WHERE screen_text MATCH 'words : bleibtq*'"),
              shots - doomed);
    EXPECT_EQ(rawCount(storeFile(), "SELECT COUNT(*) FROM screen_text WHERE screen_text MATCH 'words : neuq*'"), arrived);
    ASSERT_TRUE(openDB(tmp_.path().string()));
}

TEST(TextQuery, EveryWordIsAQuotedStringAndOnlyTheLastAPrefix) {
    EXPECT_EQ(screenTextQuery("a\"b  c*").match, "words : \"a\"\"b\" AND words : \"c*\"*");
    EXPECT_EQ(screenTextQuery("東京x").match, "bigrams : \"東京\" AND bigrams : \"x\"*");
    EXPECT_EQ(screenTextQuery(" * - ").match, "");
}

}  // namespace
