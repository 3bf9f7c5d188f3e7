#pragma once
// The text read from the screenshots: the recognizer's queue of screenshots
// to read, the words and their boxes, and the search over them. Everything
// runs on the store's one connection (core/db.cpp).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/db.h"

// Boxes are in the stored image's pixels (after scale_factor).
struct ScreenWord {
    std::string text;
    std::int32_t x = 0, y = 0, w = 0, h = 0;
};

struct TextJob {
    std::int64_t id = 0;
    std::int32_t width = 0, height = 0;
    std::int32_t monitorCount = 0;
    std::int32_t attempts = 0;
};

// The newest screenshot neither indexed nor failed.
Result<std::optional<TextJob>> dbNextTextJob();
// Stores the words of a screenshot and marks it indexed (also with zero
// words). A screenshot deleted meanwhile stays deleted.
Status dbStoreScreenText(std::int64_t id, std::span<const ScreenWord> words);
// Counts a failed attempt; at the second the screenshot counts as failed and
// is skipped from then on.
Status dbMarkTextAttemptFailed(std::int64_t id);
Result<std::vector<ScreenWord>> dbScreenWords(std::int64_t id);
// The number of screenshots waiting to be read.
Result<std::int64_t> dbTextBacklog();
// Whether the store has the screen-text tables: one from before them, read
// only, has not.
Result<bool> dbHasScreenText();
// The bytes of the file's pages that hold the text, its index, boxes and
// states.
Result<std::int64_t> dbTextIndexBytes();

// ---------------------------------------------------------------------------
// Search

struct SearchHit {
    DBScreenshot shot;
    bool inScreenText = false;  // the screen text holds the words (else title or program)
};

enum class SearchOrder { oldestFirst, newestFirst };

// The screenshots whose title or program contains `query`, or whose screen
// text holds all its words. The text is always taken literally. A store
// without the text tables is searched by title and program alone.
Result<std::vector<SearchHit>> dbSearch(std::string_view query, SearchOrder order);
// A few words of the screen text around the match, on one line; empty when
// the text does not match.
Result<std::string> dbTextSnippet(std::int64_t id, std::string_view query);
// The positions in dbScreenWords(id) of the words the query matches.
Result<std::vector<std::size_t>> dbMatchedWords(std::int64_t id, std::string_view query);
