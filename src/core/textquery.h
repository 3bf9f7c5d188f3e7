#pragma once
// The pure text work of the screen-text index: what goes into its columns
// and what a user's search text becomes as an FTS5 query.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ScreenWord;

// Scripts written without spaces between words (Chinese, Japanese, Thai …):
// their text is indexed as overlapping pairs of characters.
bool isUnspacedScript(char32_t cp);

// The two indexed columns of a screenshot's words: the words one a line,
// and the character pairs of their unspaced-script parts. The recognizer
// cuts a line of such a script into words at will, so words that meet with
// an unspaced character on both sides are glued first: a search then finds
// a run of characters across the cut.
std::string joinedWords(std::span<const ScreenWord> words);
std::string characterPairs(std::span<const ScreenWord> words);
// The positions of the words that an occurrence of one of `runs` in the
// glued words overlaps.
std::vector<std::size_t> wordsUnderRuns(std::span<const std::string_view> words, std::span<const std::string> runs);
std::vector<std::string> splitWords(std::string_view joined);

// The boxes, four variable-length integers each, in the order of the words.
std::vector<unsigned char> encodeBoxes(std::span<const ScreenWord> words);
// False when the bytes do not hold `words.size()` boxes.
bool decodeBoxes(std::span<const unsigned char> bytes, std::span<ScreenWord> words);

struct TextQuery {
    std::string match;                    // FTS5 query; empty when nothing is searchable
    std::vector<std::string> unspacedRuns;  // parts to find inside words of unspaced scripts
};

// The user's text as literal words that must all occur: each one an FTS5
// string, so no character of it acts as query syntax; the last one is also
// a prefix. Unspaced-script parts must occur as a substring.
TextQuery screenTextQuery(std::string_view input);
