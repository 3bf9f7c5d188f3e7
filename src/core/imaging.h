#pragma once
// Image kernels of the capture loop: the grey fingerprint and its comparison,
// placing frames side by side, shrinking, and JPEG encoding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"

// Byte order of one 4-byte pixel. Screen captures on X11 arrive as BGRX
// (the fourth byte undefined); the fourth byte is never read for colour.
enum class PixelOrder { RGBA, BGRA };

// A borrowed frame: rows top to bottom, `stride` bytes apart.
struct ImageView {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    PixelOrder order = PixelOrder::RGBA;

    const std::uint8_t* row(int y) const { return pixels + static_cast<std::size_t>(y) * stride; }
};

// An owned frame with tightly packed rows.
struct Image {
    int width = 0;
    int height = 0;
    PixelOrder order = PixelOrder::RGBA;
    std::vector<std::uint8_t> pixels;

    Image() = default;
    Image(int w, int h, PixelOrder o = PixelOrder::RGBA)
        : width(w), height(h), order(o), pixels(static_cast<std::size_t>(w) * h * 4) {}
    ImageView view() const { return {pixels.data(), width, height, static_cast<std::size_t>(width) * 4, order}; }
    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width * 4; }
};

using Fingerprint = std::vector<float>;

inline constexpr int fingerprintSize = 64;

// Mean grey level (0.299 R + 0.587 G + 0.114 B, single precision) of each
// cell of a columns x rows grid over the frame, row by row. Cells that hold
// no pixel stay 0.
Fingerprint downsample(const ImageView& frame, int columns, int rows);
// The same, one pixel at a time: the reference the fast version must match
// bit for bit.
Fingerprint downsampleNaive(const ImageView& frame, int columns, int rows);

// Root-mean-square difference over the common length; NaN when that is 0.
double rmse(std::span<const float> reference, std::span<const float> current);

// Present frames side by side in list order, top-aligned; the area below a
// lower frame stays transparent black.
Image stitchImages(std::span<const std::optional<ImageView>> frames);

// Shrinks by `factor` with a bilinear filter widened to the reduction ratio.
// A factor of 1 or more returns `src` itself; otherwise the result is built
// in `scaled` and a view of it is returned.
ImageView maybeDownscale(const ImageView& src, double factor, Image& scaled);

// Baseline JPEG with 4:2:0 chroma. Keeps its codec handle and output buffer
// between calls, so encoding a frame per tick allocates only the result.
class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Quality is clamped to 1..100. Fails for an empty image or one of
    // 65 536 pixels or more in either direction.
    Result<std::vector<unsigned char>> encode(const ImageView& image, std::int64_t quality);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// Decodes a JPEG into RGBA (used to check stored rows).
Result<Image> decodeJpeg(std::span<const unsigned char> jpeg);
