// The gallery's compact listing on a real store: order, orphans, the
// screen-text flag, a row that cannot be read, and what changed since.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/db.h"
#include "core/shotlist.h"
#include "core/textindex.h"
#include "support/storefixture.h"

namespace {

TimePoint atMillis(std::int64_t ms) { return TimePoint(std::chrono::milliseconds(ms)); }

class CompactListing : public StoreWithSession {
protected:
    std::int64_t insert(std::int64_t ms, const std::string& title, const std::string& program = "prog") {
        auto id = dbInsert(session_, atMillis(ms), title, program, 1, 1, 1, std::vector<unsigned char>{1});
        EXPECT_TRUE(id);
        return id.value_or(0);
    }
    // SQL on the file through a connection of the test's own.
    void raw(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(storeFile().string().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
};

}  // namespace

TEST_F(CompactListing, ListsInCaptureOrderWithoutOrphansAndFlagsScreenTextHits) {
    const std::int64_t late = insert(300, "Rechnung März");
    const std::int64_t early = insert(100, "Editor");
    const std::int64_t middle = insert(200, "Terminal", "rechner");
    raw("INSERT INTO screenshots (session_id, captured_at, window_title, jpeg_data) VALUES (99, 150, 'Rechnung', x'01')");
    ASSERT_TRUE(dbStoreScreenText(early, std::vector<ScreenWord>{{"Rechnungsbetrag", 0, 0, 10, 10}}));

    auto all = dbListShots("");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->shots.ids, (std::vector<std::int64_t>{early, middle, late}));
    EXPECT_EQ(all->shots.capturedMs, (std::vector<std::int64_t>{100, 200, 300}));
    EXPECT_EQ(all->mark.count, 4) << "the mark counts the store, orphan included";

    auto found = dbListShots("rechn");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->shots.ids, (std::vector<std::int64_t>{early, middle, late}));
    EXPECT_EQ(found->shots.inScreenText, (std::vector<char>{1, 0, 0}));

    auto shown = dbShotDetails(middle);
    ASSERT_TRUE(shown && *shown);
    EXPECT_EQ((*shown)->SessionName, "s");
    EXPECT_EQ((*shown)->ProcessName, "rechner");
    ASSERT_TRUE(dbDeleteRange(200, 200));
    auto gone = dbShotDetails(middle);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}

TEST_F(CompactListing, ARowThatCannotBeReadFailsTheListing) {
    insert(100, "a");
    raw("UPDATE screenshots SET captured_at = 'gestern'");
    EXPECT_FALSE(dbListShots(""));
    EXPECT_FALSE(dbListShots("a"));
}

TEST_F(CompactListing, SinceAListingGivesTheMatchingNewRowsAndTellsOfDeletions) {
    insert(100, "Editor");
    const std::int64_t old = insert(200, "Mail");
    auto listed = dbListShots("edit");
    ASSERT_TRUE(listed);
    const std::int64_t later = insert(400, "Editor 2");
    const std::int64_t earlier = insert(300, "editor 3");
    insert(500, "Mail 2");

    auto since = dbShotsSince("edit", listed->mark);
    ASSERT_TRUE(since);
    EXPECT_FALSE(since->rowsGone);
    EXPECT_EQ(since->added.ids, (std::vector<std::int64_t>{earlier, later})) << "in capture order";
    EXPECT_EQ(since->mark.count, 5);

    auto nothing = dbShotsSince("edit", since->mark);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->added.empty());
    EXPECT_EQ(nothing->mark, since->mark);

    // A deletion, also by another program, shows even with a row added.
    raw("DELETE FROM screenshots WHERE id = " + std::to_string(old));
    insert(600, "Editor 4");
    auto gone = dbShotsSince("edit", since->mark);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->rowsGone);
}
