// `mervane -search` run as a program against a store this test writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/searchcli.h"
#include "core/db.h"
#include "core/textindex.h"
#include "support/rawstore.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

TimePoint atMillis(std::int64_t ms) { return TimePoint(std::chrono::milliseconds(ms)); }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the output ends with a line break";
    return out;
}

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

class SearchCommand : public ::testing::Test {
protected:
    void SetUp() override {
        testutil::writeFile(work_.file("c.yaml"), "output_dir: shots\n");
        ASSERT_TRUE(openDB((work_.path() / "shots").string()));
        auto session = dbNewSession("s");
        ASSERT_TRUE(session);
        add(*session, 1'700'000'000'000, "Rechnung \"März\"\t\\ Büro", "editor", {"Summe", "4711", "Übersicht"});
        add(*session, 1'700'000'100'000, "Mail", "mailer", {"Ihre", "Rechnung", "vom", "Amt"});
        add(*session, 1'700'000'200'000, "Leer", "shell", {});
    }
    void TearDown() override {
        closeDB();
        dbSetCurrentSession(0);
    }
    static void add(std::int64_t session, std::int64_t ms, std::string_view title, std::string_view program,
                    std::initializer_list<std::string> texts) {
        ASSERT_TRUE(dbInsert(session, atMillis(ms), title, program, 1, 800, 600, std::vector<unsigned char>{1}));
        auto id = dbNextTextJob();
        ASSERT_TRUE(id && *id);
        std::vector<ScreenWord> words;
        for (const auto& t : texts) words.push_back(ScreenWord{t, 1, 1, 5, 5});
        ASSERT_TRUE(dbStoreScreenText((*id)->id, words));
    }
    // A command line that is no search meets the single-instance guard: a
    // runtime folder of the test's own keeps a recorder running on the
    // machine from answering for it.
    testutil::ProcessResult search(std::vector<std::string> args) const {
        args.insert(args.begin(), {"-config", "c.yaml"});
        return testutil::runProcess(MERVANE_EXE, {std::move(args), work_.path(),
                                                  {{"TZ", "UTC"}, {"XDG_RUNTIME_DIR", runtime_.path().string()}}});
    }

    testutil::TempDir work_, runtime_;
};

// The store stays open here, as a running recorder keeps it.
TEST_F(SearchCommand, PrintsMatchesNewestFirstAsLinesOrJsonBesideTheRecorder) {
    auto plain = search({"-search", "rechnung"});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(lines(plain.out), (std::vector<std::string>{
                                    "2023-11-14 22:15:00\tmailer\tMail\tIhre Rechnung vom Amt",
                                    "2023-11-14 22:13:20\teditor\tRechnung \"März\" \\ Büro\t",
                                }));

    auto json = search({"-json", "-search", "ubersicht", "47"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(lines(json.out), std::vector<std::string>{
                                   R"({"id":1,"captured_at":1700000000000,"window_title":"Rechnung \"März\"\u0009\\ Büro",)"
                                   R"("process_name":"editor","snippet":"Summe 4711 Übersicht"})"});

    auto none = search({"--search=\"NEAR(x*", "-json"});
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.out, "");
}

// A store this version never opened has no text tables; it is searched as
// it is, and nothing is added to it or beside it.
TEST_F(SearchCommand, SearchesAStoreFromBeforeTheScreenTextByTitleAndProgramAndLeavesItAsItWas) {
    const fs::path earlier = work_.path() / "earlier";
    fs::create_directory(earlier);
    sqlOn(earlier / "recorder.db", std::string(kEarlierSchema) +
                                       "INSERT INTO sessions VALUES (1, 's', 0);"
                                       "INSERT INTO screenshots (session_id, captured_at, window_title, process_name, "
                                       "jpeg_data) VALUES (1, 1700000000000, 'Rechnung', 'editor', x'01'), "
                                       "(1, 1700000100000, 'Mail', 'mailer', x'01');"
                                       "SELECT 0;");
    const std::string bytes = testutil::readFile(earlier / "recorder.db");
    testutil::writeFile(work_.file("earlier.yaml"), "output_dir: earlier\n");
    const std::string notice = std::string(kTextNotIndexedNotice) + "\n";

    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-search", "rech"}, "2023-11-14 22:13:20\teditor\tRechnung\t\n"},
        {{"-json", "-search", "mailer"},
         R"({"id":2,"captured_at":1700000100000,"window_title":"Mail","process_name":"mailer","snippet":""})" "\n"},
        {{"-search", "nirgends"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-config", "earlier.yaml"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto found = testutil::runProcess(MERVANE_EXE, {args, work_.path(), {{"TZ", "UTC"}}});
        EXPECT_EQ(found.exitCode, 0) << c.args.back() << ": " << found.err;
        EXPECT_EQ(found.out, c.out) << c.args.back();
        EXPECT_EQ(found.err, notice) << c.args.back();
    }
    EXPECT_EQ(filesIn(earlier), std::vector<std::string>{"recorder.db"});
    EXPECT_EQ(testutil::readFile(earlier / "recorder.db"), bytes);
    // A store this version has opened says nothing of the kind.
    EXPECT_EQ(search({"-search", "rechnung"}).err, "");

    // Not a store at all: an SQLite file without our tables cannot be searched.
    sqlOn(earlier / "recorder.db", "DROP TABLE screenshots; SELECT 0;");
    auto broken = testutil::runProcess(MERVANE_EXE, {{"-config", "earlier.yaml", "-search", "rech"}, work_.path(), {}});
    EXPECT_EQ(broken.exitCode, 1) << broken.err;
    EXPECT_EQ(broken.out, "");
}

TEST_F(SearchCommand, ExitsOneForAnUnreadableStoreAndTwoForABadCommandLineAndWritesNothing) {
    closeDB();
    const auto before = filesIn(work_.path() / "shots");
    EXPECT_EQ(search({"-search", "amt"}).out.empty(), false);
    EXPECT_EQ(filesIn(work_.path() / "shots"), before) << "a search creates no file beside the store";

    testutil::writeFile(work_.file("other.yaml"), "output_dir: fehlt\n");
    auto missing = testutil::runProcess(MERVANE_EXE, {{"-config", "other.yaml", "-search", "amt"}, work_.path(), {}});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.starts_with("datenbank oeffnen: ")) << missing.err;
    EXPECT_EQ(std::ranges::count(missing.err, '\n'), 1) << missing.err;
    EXPECT_FALSE(fs::exists(work_.path() / "fehlt"));

    for (auto args : {std::vector<std::string>{"-json"}, {"-search"}, {"-search", " "}, {"-search", "a", "-x"}}) {
        auto bad = search(args);
        EXPECT_EQ(bad.exitCode, 2) << args[0] << ": " << bad.err;
        EXPECT_EQ(bad.out, "");
    }
}

}  // namespace
