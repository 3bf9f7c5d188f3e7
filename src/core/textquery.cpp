// Column texts, boxes and queries of the screen-text index.
#include "core/textquery.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/textfmt.h"
#include "core/textindex.h"

namespace {

constexpr std::array<std::pair<char32_t, char32_t>, 13> unspacedRanges{{
    {0x0E00, 0x0EFF},    // Thai, Lao
    {0x1000, 0x109F},    // Myanmar
    {0x1780, 0x17FF},    // Khmer
    {0x3040, 0x30FF},    // Hiragana, Katakana
    {0x31F0, 0x31FF},    // Katakana extensions
    {0x3400, 0x4DBF},    // CJK extension A
    {0x4E00, 0x9FFF},    // CJK unified ideographs
    {0xF900, 0xFAFF},    // CJK compatibility ideographs
    {0xFF66, 0xFF9F},    // half-width Katakana
    {0x20000, 0x2A6DF},  // CJK extension B
    {0x2A700, 0x2EBEF},  // CJK extensions C–F
    {0x30000, 0x3134F},  // CJK extension G
    {0x3005, 0x3007},    // ideographic iteration and zero marks
}};

// One word cut into runs of unspaced script and of the rest.
struct Run {
    std::string text;
    std::vector<std::string> chars;  // the code points, for unspaced runs
    bool unspaced = false;
};

std::vector<Run> splitRuns(std::string_view word) {
    std::vector<Run> runs;
    for (std::size_t pos = 0; pos < word.size();) {
        std::size_t start = pos;
        char32_t cp = decodeUtf8(word, pos);
        bool unspaced = isUnspacedScript(cp);
        if (runs.empty() || runs.back().unspaced != unspaced) runs.push_back(Run{{}, {}, unspaced});
        std::string_view piece = word.substr(start, pos - start);
        runs.back().text += piece;
        if (unspaced) runs.back().chars.emplace_back(piece);
    }
    return runs;
}

// "abcd" → "ab bc cd"; a single character stays as it is.
std::string pairsOf(const Run& run) {
    if (run.chars.size() < 2) return run.text;
    std::string out;
    for (std::size_t i = 0; i + 1 < run.chars.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += run.chars[i] + run.chars[i + 1];
    }
    return out;
}

// Something the tokenizer keeps: a letter or digit, or any non-ASCII
// character. A token of punctuation only would be an empty phrase.
bool hasWordCharacter(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return true;
    return false;
}

// An FTS5 string: in quotes, with every quote doubled.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

void appendTerm(std::string& match, std::string_view column, std::string_view text, bool prefix) {
    if (!match.empty()) match += " AND ";
    match += std::string(column) + " : " + quoted(text) + (prefix ? "*" : "");
}

std::vector<std::string_view> splitOnSpace(std::string_view input) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos <= input.size(); ++pos) {
        if (pos < input.size() && !std::string_view(" \t\r\n\f\v").contains(input[pos])) continue;
        if (pos > start) tokens.push_back(input.substr(start, pos - start));
        start = pos + 1;
    }
    return tokens;
}

// A token with unspaced script goes to the pair column as a whole: its
// unspaced runs as phrases of pairs, the rest as word prefixes, since in
// the word column they are glued to the unspaced characters.
void appendUnspacedToken(TextQuery& query, const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (!run.unspaced) {
            if (hasWordCharacter(run.text)) appendTerm(query.match, "bigrams", run.text, true);
            continue;
        }
        appendTerm(query.match, "bigrams", pairsOf(run), run.chars.size() < 2);
        query.unspacedRuns.push_back(run.text);
    }
}

// Words glued where an unspaced character meets another: the pieces, and
// where each word lies in its piece.
struct GluedSpan {
    std::size_t piece = 0;
    std::size_t begin = 0, end = 0;
};
struct UnspacedGlue {
    std::vector<std::string> pieces;
    std::vector<GluedSpan> spans;  // one for each word, in order
};

UnspacedGlue glueUnspaced(std::span<const std::string_view> words) {
    UnspacedGlue glue;
    bool lastUnspaced = false;
    for (std::string_view word : words) {
        auto runs = splitRuns(word);
        bool firstUnspaced = !runs.empty() && runs.front().unspaced;
        if (glue.pieces.empty() || !(lastUnspaced && firstUnspaced)) glue.pieces.emplace_back();
        std::string& piece = glue.pieces.back();
        glue.spans.push_back({glue.pieces.size() - 1, piece.size(), piece.size() + word.size()});
        piece += word;
        lastUnspaced = !runs.empty() && runs.back().unspaced;
    }
    return glue;
}

}  // namespace

bool isUnspacedScript(char32_t cp) {
    for (auto [low, high] : unspacedRanges)
        if (cp >= low && cp <= high) return true;
    return false;
}

std::string joinedWords(std::span<const ScreenWord> words) {
    std::string out;
    for (const ScreenWord& word : words) {
        if (!out.empty()) out += '\n';
        // A line break inside a word would shift every later word off its box.
        for (char c : word.text) out += c == '\n' ? ' ' : c;
    }
    return out;
}

std::string characterPairs(std::span<const ScreenWord> words) {
    std::vector<std::string_view> texts;
    for (const ScreenWord& word : words) texts.push_back(word.text);
    std::string out;
    for (const std::string& piece : glueUnspaced(texts).pieces) {
        auto runs = splitRuns(piece);
        if (runs.size() == 1 && !runs[0].unspaced) continue;
        for (const Run& run : runs) {
            if (!out.empty()) out += ' ';
            out += run.unspaced ? pairsOf(run) : run.text;
        }
    }
    return out;
}

std::vector<std::size_t> wordsUnderRuns(std::span<const std::string_view> words, std::span<const std::string> runs) {
    UnspacedGlue glue = glueUnspaced(words);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < glue.spans.size(); ++i) {
        const GluedSpan& span = glue.spans[i];
        std::string_view piece = glue.pieces[span.piece];
        bool covered = std::ranges::any_of(runs, [&](const std::string& run) {
            for (std::size_t at = piece.find(run); at != std::string_view::npos; at = piece.find(run, at + 1))
                if (at < span.end && at + run.size() > span.begin) return true;
            return false;
        });
        if (covered) out.push_back(i);
    }
    return out;
}

std::vector<std::string> splitWords(std::string_view joined) {
    std::vector<std::string> words;
    if (joined.empty()) return words;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = joined.find('\n', start);
        words.emplace_back(joined.substr(start, end - start));
        if (end == std::string_view::npos) return words;
        start = end + 1;
    }
}

namespace {

void appendVarint(std::vector<unsigned char>& out, std::uint32_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<unsigned char>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<unsigned char>(value));
}

bool readVarint(std::span<const unsigned char> bytes, std::size_t& pos, std::int32_t& out) {
    std::uint32_t value = 0;
    for (int shift = 0; shift < 35 && pos < bytes.size(); shift += 7) {
        unsigned char b = bytes[pos++];
        value |= static_cast<std::uint32_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) {
            out = static_cast<std::int32_t>(value);
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<unsigned char> encodeBoxes(std::span<const ScreenWord> words) {
    std::vector<unsigned char> out;
    out.reserve(words.size() * 6);
    for (const ScreenWord& w : words)
        for (std::int32_t v : {w.x, w.y, w.w, w.h}) appendVarint(out, static_cast<std::uint32_t>(std::max(v, 0)));
    return out;
}

bool decodeBoxes(std::span<const unsigned char> bytes, std::span<ScreenWord> words) {
    std::size_t pos = 0;
    for (ScreenWord& w : words)
        for (std::int32_t* v : {&w.x, &w.y, &w.w, &w.h})
            if (!readVarint(bytes, pos, *v)) return false;
    return pos == bytes.size();
}

TextQuery screenTextQuery(std::string_view input) {
    TextQuery query;
    auto tokens = splitOnSpace(input);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        auto runs = splitRuns(tokens[i]);
        if (runs.size() > 1 || runs[0].unspaced)
            appendUnspacedToken(query, runs);
        else if (hasWordCharacter(tokens[i]))
            appendTerm(query.match, "words", tokens[i], i + 1 == tokens.size());
    }
    return query;
}
