// Polarity, size estimate and scaling of screen text before recognition.
#include "ocr/preprocess.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr int polarityCell = 16;
// A pixel is ink when it differs this much from its cell's ground.
constexpr int inkDistance = 64;
constexpr int stripWidth = 48;

// The most common grey of a cell, in bins of 16 levels (the bin's middle).
int groundOf(const GreyImage& image, int x0, int y0, int x1, int y1) {
    std::array<int, 16> bins{};
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* p = image.row(y);
        for (int x = x0; x < x1; ++x) ++bins[p[x] >> 4];
    }
    return int(std::max_element(bins.begin(), bins.end()) - bins.begin()) * 16 + 8;
}

template <class Fn>
void forEachCell(const GreyImage& image, Fn fn) {
    for (int y0 = 0; y0 < image.height; y0 += polarityCell)
        for (int x0 = 0; x0 < image.width; x0 += polarityCell)
            fn(x0, y0, std::min(image.width, x0 + polarityCell), std::min(image.height, y0 + polarityCell));
}

// Whether each row of the strip holds ink, against each cell's ground.
std::vector<std::uint8_t> inkedRows(const GreyImage& image, const std::vector<int>& grounds, int columns, int x0) {
    std::vector<std::uint8_t> inked(image.height, 0);
    int x1 = std::min(image.width, x0 + stripWidth);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.row(y);
        for (int x = x0; x < x1 && !inked[y]; ++x)
            inked[y] = std::abs(int(p[x]) - grounds[(y / polarityCell) * columns + x / polarityCell]) > inkDistance;
    }
    return inked;
}

// Output position i of an enlargement by half samples the source at 2i/3:
// between source pixels `low` and `high`, `weight` thirds of the way.
struct Sample {
    int low, high, weight;
};
Sample sourceOf(int i, int sourceSize) {
    int low = 2 * i / 3, weight = 2 * i % 3;
    return {low, std::min(low + 1, sourceSize - 1), weight};
}

GreyImage widenedByHalf(const GreyImage& image) {
    GreyImage out(image.width * 3 / 2, image.height);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* in = image.row(y);
        std::uint8_t* o = out.row(y);
        for (int x = 0; x < out.width; ++x) {
            auto [low, high, weight] = sourceOf(x, image.width);
            o[x] = std::uint8_t((in[low] * (3 - weight) + in[high] * weight + 1) / 3);
        }
    }
    return out;
}

}  // namespace

void invertDarkGround(GreyImage& image) {
    forEachCell(image, [&](int x0, int y0, int x1, int y1) {
        if (groundOf(image, x0, y0, x1, y1) >= 128) return;
        for (int y = y0; y < y1; ++y) {
            std::uint8_t* p = image.row(y);
            for (int x = x0; x < x1; ++x) p[x] = std::uint8_t(255 - p[x]);
        }
    });
}

int typicalLineHeight(const GreyImage& image) {
    int columns = (image.width + polarityCell - 1) / polarityCell;
    std::vector<int> grounds;
    forEachCell(image, [&](int x0, int y0, int x1, int y1) { grounds.push_back(groundOf(image, x0, y0, x1, y1)); });
    std::vector<int> runs;
    for (int x0 = 0; x0 < image.width; x0 += stripWidth) {
        std::vector<std::uint8_t> inked = inkedRows(image, grounds, columns, x0);
        int run = 0;
        for (int y = 0; y <= image.height; ++y) {
            if (y < image.height && inked[y]) { ++run; continue; }
            // Runs of one or two rows are rules and underlines; tall ones are pictures.
            if (run >= 4 && run <= 80) runs.push_back(run);
            run = 0;
        }
    }
    if (runs.empty()) return 0;
    std::nth_element(runs.begin(), runs.begin() + std::ptrdiff_t(runs.size() / 2), runs.end());
    return runs[runs.size() / 2];
}

GreyImage enlargedByHalf(const GreyImage& image) {
    const GreyImage wide = widenedByHalf(image);
    GreyImage out(wide.width, image.height * 3 / 2);
    for (int y = 0; y < out.height; ++y) {
        auto [above, below, weight] = sourceOf(y, image.height);
        const std::uint8_t* a = wide.row(above);
        const std::uint8_t* b = wide.row(below);
        std::uint8_t* o = out.row(y);
        for (int x = 0; x < out.width; ++x) o[x] = std::uint8_t((a[x] * (3 - weight) + b[x] * weight + 1) / 3);
    }
    return out;
}

GreyImage cropped(const GreyImage& frame, TextRect region) {
    GreyImage out(region.w, region.h);
    for (int y = 0; y < region.h; ++y) std::memcpy(out.row(y), frame.row(region.y + y) + region.x, std::size_t(region.w));
    return out;
}

PreparedText prepareForReading(const GreyImage& frame, TextRect region) {
    PreparedText p{cropped(frame, region), region.x, region.y};
    invertDarkGround(p.image);
    int line = typicalLineHeight(p.image);
    if (line > 0 && line <= smallLineHeight) {
        p.image = enlargedByHalf(p.image);
        p.scaleNumerator = 3;
        p.scaleDenominator = 2;
    }
    return p;
}
