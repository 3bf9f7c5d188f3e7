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

GreyImage doubled(const GreyImage& image) {
    GreyImage out(image.width * 2, image.height * 2);
    auto src = [&](int x, int y) { return int(image.at(std::min(x, image.width - 1), std::min(y, image.height - 1))); };
    for (int y = 0; y < image.height; ++y) {
        std::uint8_t* even = out.row(2 * y);
        std::uint8_t* odd = out.row(2 * y + 1);
        for (int x = 0; x < image.width; ++x) {
            int a = src(x, y), b = src(x + 1, y), c = src(x, y + 1), d = src(x + 1, y + 1);
            even[2 * x] = std::uint8_t(a);
            even[2 * x + 1] = std::uint8_t((a + b + 1) / 2);
            odd[2 * x] = std::uint8_t((a + c + 1) / 2);
            odd[2 * x + 1] = std::uint8_t((a + b + c + d + 2) / 4);
        }
    }
    return out;
}

GreyImage cropped(const GreyImage& frame, TextRect region) {
    GreyImage out(region.w, region.h);
    for (int y = 0; y < region.h; ++y) std::memcpy(out.row(y), frame.row(region.y + y) + region.x, std::size_t(region.w));
    return out;
}

PreparedText prepareForReading(const GreyImage& frame, TextRect region) {
    PreparedText p{cropped(frame, region), region.x, region.y, 1};
    invertDarkGround(p.image);
    int line = typicalLineHeight(p.image);
    if (line > 0 && line <= smallLineHeight) {
        p.image = doubled(p.image);
        p.scale = 2;
    }
    return p;
}
