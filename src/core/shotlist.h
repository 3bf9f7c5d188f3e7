#pragma once
// The gallery's listing in compact form: ids, capture times and the
// screen-text flag in arrays, about 17 bytes a screenshot; the texts of a
// screenshot are read when it is shown. Follows the store: the rows added
// since a listing, and whether any were deleted meanwhile.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/textfmt.h"
#include "core/db.h"

// Screenshots in ascending capture time.
struct ShotList {
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> capturedMs;
    std::vector<char> inScreenText;  // per screenshot: the search found it in its screen text

    std::size_t size() const { return ids.size(); }
    bool empty() const { return ids.empty(); }
    TimePoint capturedAt(std::size_t i) const { return fromUnixMillis(capturedMs[i]); }
    void append(const ShotList& more);
    // Drops the entries [first, last).
    void erase(std::size_t first, std::size_t last);
};

// What the store held when a listing was made: its newest id and its
// number of screenshots.
struct StoreMark {
    std::int64_t lastID = 0;
    std::int64_t count = 0;
    bool operator==(const StoreMark&) const = default;
};

struct ShotListing {
    ShotList shots;
    StoreMark mark;
};

// Every screenshot (empty query) or those whose title or program contains
// `query`, or whose screen text holds all its words: what dbSearch finds,
// oldest first. Screenshots of a missing session are left out.
Result<ShotListing> dbListShots(std::string_view query);

struct ShotsSince {
    ShotList added;  // matching `query`, ascending capture time
    StoreMark mark;  // the store now
    bool rowsGone = false;  // screenshots were deleted since `since`
};
// The screenshots stored after `since` that `query` lists, and whether any
// were deleted since then.
Result<ShotsSince> dbShotsSince(std::string_view query, StoreMark since);

// The listing columns of one screenshot; nothing when it is gone.
Result<std::optional<DBScreenshot>> dbShotDetails(std::int64_t id);
