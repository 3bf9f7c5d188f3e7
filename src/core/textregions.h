#pragma once
// Which parts of a frame the text recognizer must read: the grey frame it
// reads, the cells that changed since the previous indexed frame, merged
// into rectangles widened to whole text lines, and the words carried over
// from the area that stayed the same.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/imaging.h"
#include "core/textindex.h"

// One byte of grey a pixel, rows packed.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    GreyImage() = default;
    GreyImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h) {}
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width; }
    const std::uint8_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * width; }
};

// Grey by the same weights as the fingerprint.
GreyImage toGrey(const ImageView& frame);

struct TextRect {
    std::int32_t x = 0, y = 0, w = 0, h = 0;

    bool operator==(const TextRect&) const = default;
    std::int64_t area() const { return std::int64_t(w) * h; }
    std::int32_t right() const { return x + w; }
    std::int32_t bottom() const { return y + h; }
    bool intersects(const TextRect& o) const {
        return x < o.right() && o.x < right() && y < o.bottom() && o.y < bottom();
    }
};

TextRect unite(const TextRect& a, const TextRect& b);

// What to read of a frame. `regions` are the rectangles handed to the
// recognizer; `changed` the changed areas inside them (a word read there
// replaces what was there before). Empty regions with `wholeFrame` false:
// nothing changed, `carried` is the whole result.
struct TextReadPlan {
    bool wholeFrame = true;
    std::vector<TextRect> regions;
    std::vector<TextRect> changed;
    std::vector<ScreenWord> carried;
};

// Side of the square cells frames are compared in, in pixels.
inline constexpr int textCellSize = 16;
// Above this share of the frame's area the whole frame is read: many
// scattered rectangles cost more than one reading of everything.
inline constexpr double wholeFrameShare = 0.5;

// A frame read before, with its words in its pixels.
struct ReadFrame {
    const GreyImage* frame = nullptr;
    std::span<const ScreenWord> words;
};

// Compares `current` with `previous` (the previous indexed frame of the same
// layout, with its words); a frame of another size is read whole. A changed
// area that shows what it showed in one of the `earlier` frames (a window
// brought back to the front) takes its words from there.
TextReadPlan planTextRead(const GreyImage& previous, std::span<const ScreenWord> previousWords,
                          const GreyImage& current, std::span<const ReadFrame> earlier = {});

// The last frames read of one layout, newest first, at most `maxBytes` of
// pixels (the newest is always kept). Another layout starts it afresh.
class TextReadHistory {
public:
    explicit TextReadHistory(std::size_t maxBytes = 4 * 1920 * 1080) : maxBytes_(maxBytes) {}

    // What to read of `current`, a frame of layout `layout` (any number
    // that differs between monitor arrangements of the same size).
    TextReadPlan plan(const GreyImage& current, std::int64_t layout) const;
    void add(GreyImage frame, std::int64_t layout, std::vector<ScreenWord> words);
    void clear() { entries_.clear(); }

private:
    struct Entry {
        GreyImage frame;
        std::vector<ScreenWord> words;
    };
    std::vector<Entry> entries_;
    std::int64_t layout_ = 0;
    std::size_t maxBytes_;
};

// The words of the frame: the carried-over ones and those read in the
// changed areas (a word read in a region's margin only is already among the
// carried ones, or was cut by the region's edge).
std::vector<ScreenWord> mergeTextRead(const TextReadPlan& plan, std::vector<ScreenWord> read);
