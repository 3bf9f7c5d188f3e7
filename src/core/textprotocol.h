#pragma once
// The messages between the recorder and its text recognizer process, over
// the recognizer's stdin and stdout. Each message is a fixed head (magic,
// kind, body length) and a body:
//   request:  width, height, region count, regions (x, y, w, h), grey pixels
//   words:    word count, then per word x, y, w, h, text length, UTF-8 text
//   failure:  the message text
//   ready:    nothing
// Integers are 32-bit little-endian. Every length is checked against limits
// before anything is allocated, so a broken peer cannot make either side
// allocate without bound.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/textregions.h"

// Ready (no body) is the recognizer's first message once its languages are
// loaded; a Failure in its place says why they are not.
enum class TextMessage : std::uint32_t { Request = 1, Words = 2, Failure = 3, Ready = 4 };

struct TextMessageHead {
    TextMessage kind = TextMessage::Request;
    std::uint32_t bodyBytes = 0;
};

inline constexpr std::size_t textHeadBytes = 12;
// A stitched desktop of several 8K monitors stays below this.
inline constexpr std::int64_t maxTextFramePixels = std::int64_t(1) << 27;
inline constexpr std::uint32_t maxTextRegions = 4096;
inline constexpr std::uint32_t maxTextWords = 200000;
inline constexpr std::uint32_t maxWordBytes = 1024;

std::vector<std::uint8_t> encodeTextRequest(const GreyImage& frame, std::span<const TextRect> regions);
std::vector<std::uint8_t> encodeTextWords(std::span<const ScreenWord> words);
std::vector<std::uint8_t> encodeTextFailure(std::string_view message);
std::vector<std::uint8_t> encodeTextReady();

// Fails for a wrong magic, an unknown kind or a body above the kind's limit.
Result<TextMessageHead> decodeTextHead(std::span<const std::uint8_t, textHeadBytes> head);

struct TextRequest {
    GreyImage frame;
    std::vector<TextRect> regions;
    bool wholeFrame = false;  // sent without regions
};
// Regions are clipped to the frame; empty ones are dropped.
Result<TextRequest> decodeTextRequest(std::span<const std::uint8_t> body);
Result<std::vector<ScreenWord>> decodeTextWords(std::span<const std::uint8_t> body);
