#include "os/x11/compoundtext_x11.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>

#include "base/textfmt.h"

namespace {

constexpr char esc = 0x1B;
constexpr unsigned char csi = 0x9B;  // starts a direction mark, which carries no text
constexpr char segmentNameEnd = 0x02;

// Where the characters of a designated set are decoded: an iconv encoding
// that holds them as bytes with the high bit set. Without an encoding the
// bytes are ASCII.
struct Charset {
    std::string encoding;
    bool knownSet = true;  // false: a set this decoder has no table for
};

const Charset ascii{};
const Charset unknownSet{"", false};

// The sets of 96 characters (ESC - F): the upper halves of ISO 8859.
Charset charset96(char final) {
    constexpr std::pair<char, const char*> parts[] = {
        {'A', "ISO-8859-1"},  {'B', "ISO-8859-2"},  {'C', "ISO-8859-3"},  {'D', "ISO-8859-4"},
        {'F', "ISO-8859-7"},  {'G', "ISO-8859-6"},  {'H', "ISO-8859-8"},  {'L', "ISO-8859-5"},
        {'M', "ISO-8859-9"},  {'T', "TIS-620"},     {'V', "ISO-8859-10"}, {'Y', "ISO-8859-13"},
        {'_', "ISO-8859-14"}, {'b', "ISO-8859-15"}, {'f', "ISO-8859-16"},
    };
    for (auto [f, encoding] : parts)
        if (f == final) return {encoding};
    return unknownSet;
}

// The sets of 94 characters (ESC ( F, ESC ) F).
Charset charset94(char final) {
    if (final == 'B' || final == 'J') return ascii;  // JIS X 0201 Roman differs from ASCII in two glyphs only
    if (final == 'I') return {"SHIFT_JIS"};        // half-width katakana, single bytes 0xA1-0xDF there
    return unknownSet;
}

// The sets of 94 x 94 characters (ESC $ ( F, ESC $ ) F, ESC $ F), whose EUC
// forms hold them as two bytes with the high bit set.
Charset charset94x94(char final) {
    if (final == 'A') return {"EUC-CN"};  // GB 2312
    if (final == 'B') return {"EUC-JP"};  // JIS X 0208
    if (final == 'C') return {"EUC-KR"};  // KS C 5601
    return unknownSet;
}

// The charset name of an extended segment ("iso8859-15", "big5-0") as
// iconv knows it.
std::string encodingOfSegment(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.starts_with("iso8859-")) return "ISO-8859-" + name.substr(8);
    if (name.ends_with("-0")) name.resize(name.size() - 2);
    return name;
}

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// Appends `bytes` in `encoding` as UTF-8; what cannot be converted becomes
// U+FFFD, one per byte.
void appendConverted(std::string& out, const std::string& encoding, std::string bytes) {
    std::unique_ptr<void, IconvCloser> cd(iconv_open("UTF-8", encoding.c_str()));
    if (cd.get() == reinterpret_cast<void*>(-1)) {
        cd.release();
        for (std::size_t k = 0; k < bytes.size(); ++k) appendUtf8(out, U'\uFFFD');
        return;
    }
    char* in = bytes.data();
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char buf[256];
        char* outPtr = buf;
        std::size_t outLeft = sizeof buf;
        std::size_t rc = iconv(static_cast<iconv_t>(cd.get()), &in, &inLeft, &outPtr, &outLeft);
        out.append(buf, static_cast<std::size_t>(outPtr - buf));
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            appendUtf8(out, U'\uFFFD');
            ++in;
            --inLeft;
        }
    }
}

class Decoder {
public:
    explicit Decoder(std::string_view text) : text_(text) {}

    std::string run() {
        while (pos_ < text_.size()) {
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == static_cast<unsigned char>(esc)) {
                escape();
            } else if (utf8Mode_) {
                out_ += static_cast<char>(c);
                ++pos_;
            } else if (c == csi) {
                skipDirectionMark();
            } else if (c <= 0x20 || c == 0x7F || (c < 0x80 && g0_.encoding.empty() && g0_.knownSet)) {
                // Controls and space are the same in every set.
                flush();
                out_ += static_cast<char>(c);
                ++pos_;
            } else {
                take(c < 0x80 ? g0_ : g1_, static_cast<char>(c | 0x80));
                ++pos_;
            }
        }
        flush();
        return std::move(out_);
    }

private:
    // Collects bytes of one set, converted together when the set changes.
    void take(const Charset& set, char byte) {
        if (!set.knownSet) {
            flush();
            appendUtf8(out_, U'\uFFFD');
            return;
        }
        if (set.encoding != runEncoding_) flush();
        runEncoding_ = set.encoding;
        run_ += byte;
    }

    void flush() {
        if (!run_.empty()) appendConverted(out_, runEncoding_, std::move(run_));
        run_.clear();
    }

    bool at(std::size_t offset, char c) const { return pos_ + offset < text_.size() && text_[pos_ + offset] == c; }
    char byteAt(std::size_t offset) const { return pos_ + offset < text_.size() ? text_[pos_ + offset] : '\0'; }

    void escape() {
        flush();
        if (at(1, '%') && at(2, 'G')) {
            utf8Mode_ = true;
            pos_ += 3;
        } else if (at(1, '%') && at(2, '@')) {
            utf8Mode_ = false;
            pos_ += 3;
        } else if (at(1, '%') && at(2, '/')) {
            extendedSegment();
        } else if (at(1, '(') || at(1, ')')) {
            (at(1, '(') ? g0_ : g1_) = charset94(byteAt(2));
            pos_ += 3;
        } else if (at(1, '-')) {
            g1_ = charset96(byteAt(2));
            pos_ += 3;
        } else if (at(1, '$') && (at(2, '(') || at(2, ')'))) {
            (at(2, '(') ? g0_ : g1_) = charset94x94(byteAt(3));
            pos_ += 4;
        } else if (at(1, '$')) {
            g0_ = charset94x94(byteAt(2));
            pos_ += 3;
        } else {
            skipUnknownEscape();
        }
        pos_ = std::min(pos_, text_.size());
    }

    // ESC % / d M L name STX bytes: a segment in a named encoding, its length
    // (name, STX and bytes) in the two bytes M and L, seven bits each.
    void extendedSegment() {
        if (pos_ + 6 > text_.size()) {
            pos_ = text_.size();
            return;
        }
        std::size_t length = (static_cast<std::size_t>(text_[pos_ + 4] & 0x7F) << 7) | (text_[pos_ + 5] & 0x7F);
        std::string_view segment = text_.substr(pos_ + 6, length);
        pos_ += 6 + segment.size();
        auto nameEnd = segment.find(segmentNameEnd);
        if (nameEnd == std::string_view::npos) return;
        std::string encoding = encodingOfSegment(std::string(segment.substr(0, nameEnd)));
        appendConverted(out_, encoding, std::string(segment.substr(nameEnd + 1)));
    }

    // ESC, intermediate bytes (0x20-0x2F), one final byte.
    void skipUnknownEscape() {
        ++pos_;
        while (pos_ < text_.size() && text_[pos_] >= 0x20 && text_[pos_] <= 0x2F) ++pos_;
        if (pos_ < text_.size()) ++pos_;
    }

    // CSI 1 ], CSI 2 ], CSI ]: the direction of the text that follows.
    void skipDirectionMark() {
        auto end = text_.find(']', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    Charset g0_ = ascii;                      // GL: bytes 0x21-0x7E
    Charset g1_ = charset96('A');             // GR: bytes 0xA0-0xFF, Latin-1 until designated
    bool utf8Mode_ = false;
    std::string runEncoding_;
    std::string run_;
    std::string out_;
};

}  // namespace

std::string compoundTextToUtf8(std::string_view text) { return Decoder(text).run(); }
