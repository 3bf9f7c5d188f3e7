// Encoding and checked decoding of the recognizer's messages.
#include "core/textprotocol.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t textMagic = 0x5458544du;  // "MTXT" little-endian
constexpr std::uint32_t maxWordsBody = 32u << 20;
constexpr std::uint32_t maxFailureBody = 64u << 10;

class Writer {
public:
    explicit Writer(TextMessage kind) { out_.resize(textHeadBytes); put(textMagic, 0); put(std::uint32_t(kind), 4); }
    void u32(std::uint32_t v) { std::size_t at = out_.size(); out_.resize(at + 4); put(v, at); }
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    std::vector<std::uint8_t> finish() { put(std::uint32_t(out_.size() - textHeadBytes), 8); return std::move(out_); }

private:
    void put(std::uint32_t v, std::size_t at) {
        for (int i = 0; i < 4; ++i) out_[at + i] = std::uint8_t(v >> (8 * i));
    }
    std::vector<std::uint8_t> out_;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    bool u32(std::uint32_t& v) {
        if (in_.size() - at_ < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(in_[at_ + i]) << (8 * i);
        at_ += 4;
        return true;
    }
    bool i32(std::int32_t& v) {
        std::uint32_t u = 0;
        if (!u32(u)) return false;
        v = std::int32_t(u);
        return true;
    }
    std::span<const std::uint8_t> take(std::size_t n) {
        if (in_.size() - at_ < n) return {};
        auto s = in_.subspan(at_, n);
        at_ += n;
        return s;
    }
    std::size_t left() const { return in_.size() - at_; }

private:
    std::span<const std::uint8_t> in_;
    std::size_t at_ = 0;
};

std::uint32_t bodyLimit(TextMessage kind) {
    switch (kind) {
    case TextMessage::Request: return std::uint32_t(12 + 16 * maxTextRegions + maxTextFramePixels);
    case TextMessage::Words: return maxWordsBody;
    case TextMessage::Failure: return maxFailureBody;
    case TextMessage::Ready: return 0;
    }
    return 0;
}

void putRect(Writer& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    for (std::int32_t v : {x, y, width, height}) w.u32(std::uint32_t(v));
}

bool readRect(Reader& r, std::int32_t& x, std::int32_t& y, std::int32_t& w, std::int32_t& h) {
    return r.i32(x) && r.i32(y) && r.i32(w) && r.i32(h);
}

TextRect clipped(TextRect r, int width, int height) {
    int x0 = std::clamp(r.x, 0, width), y0 = std::clamp(r.y, 0, height);
    int x1 = std::clamp(std::int64_t(r.x) + std::max(r.w, 0), std::int64_t(0), std::int64_t(width));
    int y1 = std::clamp(std::int64_t(r.y) + std::max(r.h, 0), std::int64_t(0), std::int64_t(height));
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

}  // namespace

std::vector<std::uint8_t> encodeTextRequest(const GreyImage& frame, std::span<const TextRect> regions) {
    Writer w(TextMessage::Request);
    w.u32(std::uint32_t(frame.width));
    w.u32(std::uint32_t(frame.height));
    w.u32(std::uint32_t(regions.size()));
    for (const TextRect& r : regions) putRect(w, r.x, r.y, r.w, r.h);
    w.bytes(frame.pixels.data(), frame.pixels.size());
    return w.finish();
}

std::vector<std::uint8_t> encodeTextWords(std::span<const ScreenWord> words) {
    Writer w(TextMessage::Words);
    w.u32(std::uint32_t(words.size()));
    for (const ScreenWord& word : words) {
        putRect(w, word.x, word.y, word.w, word.h);
        w.u32(std::uint32_t(word.text.size()));
        w.bytes(word.text.data(), word.text.size());
    }
    return w.finish();
}

std::vector<std::uint8_t> encodeTextFailure(std::string_view message) {
    Writer w(TextMessage::Failure);
    w.bytes(message.data(), std::min<std::size_t>(message.size(), maxFailureBody));
    return w.finish();
}

std::vector<std::uint8_t> encodeTextReady() { return Writer(TextMessage::Ready).finish(); }

Result<TextMessageHead> decodeTextHead(std::span<const std::uint8_t, textHeadBytes> head) {
    Reader r(head);
    std::uint32_t magic = 0, kind = 0, body = 0;
    (void)(r.u32(magic) && r.u32(kind) && r.u32(body));
    if (magic != textMagic) return fail("texterkennung: unbekanntes nachrichtenformat");
    if (kind < 1 || kind > 4) return fail("texterkennung: unbekannte nachrichtenart " + std::to_string(kind));
    TextMessageHead h{TextMessage(kind), body};
    if (body > bodyLimit(h.kind)) return fail("texterkennung: nachricht zu gross (" + std::to_string(body) + " bytes)");
    return h;
}

Result<TextRequest> decodeTextRequest(std::span<const std::uint8_t> body) {
    Reader r(body);
    std::uint32_t width = 0, height = 0, count = 0;
    if (!r.u32(width) || !r.u32(height) || !r.u32(count)) return fail("texterkennung: anfrage zu kurz");
    if (width == 0 || height == 0 || std::int64_t(width) * height > maxTextFramePixels || count > maxTextRegions)
        return fail("texterkennung: bildgroesse oder bereichszahl ausserhalb der grenzen");
    TextRequest req;
    req.wholeFrame = count == 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        TextRect rect;
        if (!readRect(r, rect.x, rect.y, rect.w, rect.h)) return fail("texterkennung: anfrage zu kurz");
        rect = clipped(rect, int(width), int(height));
        if (rect.area() > 0) req.regions.push_back(rect);
    }
    std::size_t pixels = std::size_t(width) * height;
    if (r.left() != pixels) return fail("texterkennung: bilddaten passen nicht zur bildgroesse");
    req.frame = GreyImage(int(width), int(height));
    std::memcpy(req.frame.pixels.data(), r.take(pixels).data(), pixels);
    return req;
}

Result<std::vector<ScreenWord>> decodeTextWords(std::span<const std::uint8_t> body) {
    Reader r(body);
    std::uint32_t count = 0;
    if (!r.u32(count) || count > maxTextWords) return fail("texterkennung: wortzahl ausserhalb der grenzen");
    std::vector<ScreenWord> words;
    words.reserve(std::min<std::size_t>(count, r.left() / 20));
    for (std::uint32_t i = 0; i < count; ++i) {
        ScreenWord w;
        std::uint32_t len = 0;
        if (!readRect(r, w.x, w.y, w.w, w.h) || !r.u32(len) || len > maxWordBytes || r.left() < len)
            return fail("texterkennung: wortliste beschaedigt");
        auto text = r.take(len);
        w.text.assign(text.begin(), text.end());
        words.push_back(std::move(w));
    }
    if (r.left() != 0) return fail("texterkennung: wortliste beschaedigt");
    return words;
}
