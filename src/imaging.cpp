// Built with -O3 -ffp-contract=off (see CMakeLists.txt): the fast fingerprint
// must round exactly like the one-pixel-at-a-time reference, which a fused
// multiply-add would break.
#include "imaging.h"

#include <turbojpeg.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float redWeight = 0.299f, greenWeight = 0.587f, blueWeight = 0.114f;

struct ChannelOffsets {
    int red, green, blue;
};

constexpr ChannelOffsets offsetsOf(PixelOrder order) {
    return order == PixelOrder::RGBA ? ChannelOffsets{0, 1, 2} : ChannelOffsets{2, 1, 0};
}

template <PixelOrder Order>
inline float greyOf(const std::uint8_t* px) {
    constexpr ChannelOffsets c = offsetsOf(Order);
    float partial = static_cast<float>(px[c.red]) * redWeight + static_cast<float>(px[c.green]) * greenWeight;
    return partial + static_cast<float>(px[c.blue]) * blueWeight;
}

// First pixel of grid cell `index` of `count` over `size` pixels; the product
// comes first so the cells tile the frame exactly.
int cellStart(int size, int index, int count) {
    return static_cast<int>(static_cast<std::int64_t>(size) * index / count);
}

template <PixelOrder Order>
void downsampleNaiveAs(const ImageView& frame, int columns, int rows, Fingerprint& out) {
    for (int i = 0; i < rows; ++i) {
        int y0 = cellStart(frame.height, i, rows), y1 = cellStart(frame.height, i + 1, rows);
        for (int j = 0; j < columns; ++j) {
            int x0 = cellStart(frame.width, j, columns), x1 = cellStart(frame.width, j + 1, columns);
            float sum = 0;
            int count = 0;
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    sum += greyOf<Order>(frame.row(y) + static_cast<std::size_t>(x) * 4);
                    ++count;
                }
            }
            if (count > 0) out[static_cast<std::size_t>(i) * columns + j] = sum / static_cast<float>(count);
        }
    }
}

int roundUpTo4(int n) { return (n + 3) & ~3; }

// The fast fingerprint keeps each cell's running sum in its own lane and adds
// the cell's pixels in the reference order. Per pixel row, the greys of each
// cell are laid out in a zero-padded block; four cells' blocks are transposed
// so one vector add advances four sums by one pixel. Padding adds +0.0, which
// leaves a non-negative sum unchanged, so the result is bit-identical.
class CellGrid {
public:
    CellGrid(int width, int columns) : columns_(columns), paddedColumns_(roundUpTo4(columns)) {
        int widest = 0;
        for (int j = 0; j < columns; ++j) {
            int x0 = cellStart(width, j, columns), x1 = cellStart(width, j + 1, columns);
            firstX_.push_back(x0);
            widths_.push_back(x1 - x0);
            widest = std::max(widest, x1 - x0);
        }
        blockSize_ = roundUpTo4(widest);
        greys_.assign(static_cast<std::size_t>(paddedColumns_) * blockSize_, 0.0f);
        sums_.assign(paddedColumns_, 0.0f);
    }

    template <PixelOrder Order>
    void addRow(const std::uint8_t* row) {
        for (int j = 0; j < columns_; ++j) {
            const std::uint8_t* src = row + static_cast<std::size_t>(firstX_[j]) * 4;
            float* dst = greys_.data() + static_cast<std::size_t>(j) * blockSize_;
            int width = widths_[j];
            for (int k = 0; k < width; ++k) dst[k] = greyOf<Order>(src + static_cast<std::size_t>(k) * 4);
        }
        for (int j = 0; j < paddedColumns_; j += 4) accumulateFour(j);
    }

    // Writes the means of the finished cell row and starts the next one.
    void finishRow(int height, float* out) {
        for (int j = 0; j < columns_; ++j) {
            std::int64_t count = static_cast<std::int64_t>(widths_[j]) * height;
            out[j] = count > 0 ? sums_[j] / static_cast<float>(count) : 0.0f;
        }
        std::fill(sums_.begin(), sums_.end(), 0.0f);
    }

private:
    void accumulateFour(int j) {
        const float* b0 = greys_.data() + static_cast<std::size_t>(j) * blockSize_;
        const float* b1 = b0 + blockSize_;
        const float* b2 = b1 + blockSize_;
        const float* b3 = b2 + blockSize_;
        __m128 sum = _mm_loadu_ps(sums_.data() + j);
        for (int k = 0; k < blockSize_; k += 4) {
            __m128 r0 = _mm_loadu_ps(b0 + k), r1 = _mm_loadu_ps(b1 + k);
            __m128 r2 = _mm_loadu_ps(b2 + k), r3 = _mm_loadu_ps(b3 + k);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            sum = _mm_add_ps(sum, r0);
            sum = _mm_add_ps(sum, r1);
            sum = _mm_add_ps(sum, r2);
            sum = _mm_add_ps(sum, r3);
        }
        _mm_storeu_ps(sums_.data() + j, sum);
    }

    int columns_;
    int paddedColumns_;
    int blockSize_ = 0;
    std::vector<int> firstX_, widths_;
    std::vector<float> greys_;
    std::vector<float> sums_;
};

template <PixelOrder Order>
void downsampleAs(const ImageView& frame, int columns, int rows, Fingerprint& out) {
    CellGrid grid(frame.width, columns);
    for (int i = 0; i < rows; ++i) {
        int y0 = cellStart(frame.height, i, rows), y1 = cellStart(frame.height, i + 1, rows);
        for (int y = y0; y < y1; ++y) grid.addRow<Order>(frame.row(y));
        grid.finishRow(y1 - y0, out.data() + static_cast<std::size_t>(i) * columns);
    }
}

bool hasPixels(const ImageView& frame) { return frame.pixels && frame.width > 0 && frame.height > 0; }

using Kernel = void (*)(const ImageView&, int, int, Fingerprint&);

Fingerprint runFingerprint(const ImageView& frame, int columns, int rows, Kernel rgba, Kernel bgra) {
    if (columns <= 0 || rows <= 0) return {};
    Fingerprint out(static_cast<std::size_t>(columns) * rows, 0.0f);
    if (hasPixels(frame)) (frame.order == PixelOrder::RGBA ? rgba : bgra)(frame, columns, rows, out);
    return out;
}

}  // namespace

Fingerprint downsample(const ImageView& frame, int columns, int rows) {
    return runFingerprint(frame, columns, rows, downsampleAs<PixelOrder::RGBA>, downsampleAs<PixelOrder::BGRA>);
}

Fingerprint downsampleNaive(const ImageView& frame, int columns, int rows) {
    return runFingerprint(frame, columns, rows, downsampleNaiveAs<PixelOrder::RGBA>,
                          downsampleNaiveAs<PixelOrder::BGRA>);
}

double rmse(std::span<const float> reference, std::span<const float> current) {
    std::size_t n = std::min(reference.size(), current.size());
    double sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
        double d = static_cast<double>(reference[k] - current[k]);
        sum += d * d;
    }
    return std::sqrt(sum / static_cast<double>(n));
}

// ---- stitching -------------------------------------------------------------

namespace {

void copyRow(const std::uint8_t* src, PixelOrder from, std::uint8_t* dst, PixelOrder to, int width) {
    std::size_t bytes = static_cast<std::size_t>(width) * 4;
    if (from == to) {
        std::memcpy(dst, src, bytes);
        return;
    }
    for (std::size_t i = 0; i < bytes; i += 4) {
        dst[i] = src[i + 2];
        dst[i + 1] = src[i + 1];
        dst[i + 2] = src[i];
        dst[i + 3] = src[i + 3];
    }
}

}  // namespace

Image stitchImages(std::span<const std::optional<ImageView>> frames) {
    int width = 0, height = 0;
    std::optional<PixelOrder> order;
    for (const auto& f : frames) {
        if (!f) continue;
        width += f->width;
        height = std::max(height, f->height);
        if (!order) order = f->order;
    }
    Image out(width, height, order.value_or(PixelOrder::RGBA));
    int x = 0;
    for (const auto& f : frames) {
        if (!f) continue;
        for (int y = 0; y < f->height; ++y)
            copyRow(f->row(y), f->order, out.row(y) + static_cast<std::size_t>(x) * 4, out.order, f->width);
        x += f->width;
    }
    return out;
}

// ---- downscaling -----------------------------------------------------------

namespace {

// The source pixels and weights that make up each destination pixel along
// one axis, weights normalised to a sum of 1.
struct FilterTaps {
    std::vector<int> first;
    std::vector<int> offset;  // into weights; one extra entry at the end
    std::vector<float> weights;

    int count(int d) const { return offset[d + 1] - offset[d]; }
    const float* weightsOf(int d) const { return weights.data() + offset[d]; }
};

FilterTaps triangleTaps(int srcSize, int dstSize) {
    FilterTaps taps;
    double ratio = static_cast<double>(srcSize) / dstSize;
    double radius = std::max(1.0, ratio);
    taps.offset.push_back(0);
    for (int d = 0; d < dstSize; ++d) {
        double centre = (d + 0.5) * ratio - 0.5;
        int lo = std::max(0, static_cast<int>(std::floor(centre - radius)));
        int hi = std::min(srcSize - 1, static_cast<int>(std::ceil(centre + radius)));
        std::vector<double> w;
        int first = -1;
        double total = 0;
        for (int s = lo; s <= hi; ++s) {
            double t = std::abs(s - centre) / radius;
            if (t >= 1) {
                if (first >= 0) break;
                continue;
            }
            if (first < 0) first = s;
            w.push_back(1 - t);
            total += 1 - t;
        }
        if (first < 0) {  // cannot happen for radius >= 1, but keep every pixel defined
            first = std::clamp(static_cast<int>(std::lround(centre)), 0, srcSize - 1);
            w = {1.0};
            total = 1.0;
        }
        taps.first.push_back(first);
        for (double v : w) taps.weights.push_back(static_cast<float>(v / total));
        taps.offset.push_back(static_cast<int>(taps.weights.size()));
    }
    return taps;
}

std::uint8_t toByte(float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

int scaledSize(int size, double factor) {
    double scaled = std::trunc(size * factor);
    return scaled >= 1 ? static_cast<int>(scaled) : 1;  // NaN lands here too
}

}  // namespace

ImageView maybeDownscale(const ImageView& src, double factor, Image& scaled) {
    if (factor >= 1 || !hasPixels(src)) return src;
    int dstW = scaledSize(src.width, factor), dstH = scaledSize(src.height, factor);
    FilterTaps across = triangleTaps(src.width, dstW);
    FilterTaps down = triangleTaps(src.height, dstH);
    scaled = Image(dstW, dstH, src.order);

    std::size_t rowFloats = static_cast<std::size_t>(src.width) * 4;
    std::vector<float> column(rowFloats);
    for (int dy = 0; dy < dstH; ++dy) {
        // Vertical pass: one source-width row of weighted sums.
        std::fill(column.begin(), column.end(), 0.0f);
        const float* wy = down.weightsOf(dy);
        for (int k = 0; k < down.count(dy); ++k) {
            const std::uint8_t* srcRow = src.row(down.first[dy] + k);
            float w = wy[k];
            for (std::size_t c = 0; c < rowFloats; ++c) column[c] += w * static_cast<float>(srcRow[c]);
        }
        // Horizontal pass over that row.
        std::uint8_t* out = scaled.row(dy);
        for (int dx = 0; dx < dstW; ++dx) {
            const float* wx = across.weightsOf(dx);
            const float* px = column.data() + static_cast<std::size_t>(across.first[dx]) * 4;
            float acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < across.count(dx); ++k, px += 4)
                for (int ch = 0; ch < 4; ++ch) acc[ch] += wx[k] * px[ch];
            for (int ch = 0; ch < 4; ++ch) out[dx * 4 + ch] = toByte(acc[ch]);
        }
    }
    return scaled.view();
}

// ---- JPEG ------------------------------------------------------------------

namespace {

struct TjHandleCloser {
    void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjHandleCloser>;

struct TjBufferFree {
    void operator()(unsigned char* p) const { tjFree(p); }
};

constexpr int jpegSideLimit = 65536;

std::string tjMessage(void* handle) { return tjGetErrorStr2(handle); }

}  // namespace

struct JpegEncoder::Handle {
    TjHandle tj{tjInitCompress()};
    std::unique_ptr<unsigned char, TjBufferFree> buffer;
    unsigned long capacity = 0;
};

JpegEncoder::JpegEncoder() : handle_(std::make_unique<Handle>()) {}
JpegEncoder::~JpegEncoder() = default;

Result<std::vector<unsigned char>> JpegEncoder::encode(const ImageView& image, std::int64_t quality) {
    if (!handle_->tj) return fail("jpeg-encoder nicht verfuegbar");
    if (!hasPixels(image)) return fail("leeres bild");
    if (image.width >= jpegSideLimit || image.height >= jpegSideLimit) return fail("bild zu gross fuer jpeg");

    unsigned long needed = tjBufSize(image.width, image.height, TJSAMP_420);
    if (needed > handle_->capacity) {
        handle_->buffer.reset(tjAlloc(static_cast<int>(needed)));
        handle_->capacity = handle_->buffer ? needed : 0;
        if (!handle_->buffer) return fail("jpeg-puffer: kein speicher");
    }
    unsigned char* out = handle_->buffer.get();
    unsigned long size = handle_->capacity;
    int format = image.order == PixelOrder::RGBA ? TJPF_RGBX : TJPF_BGRX;
    int q = static_cast<int>(std::clamp<std::int64_t>(quality, 1, 100));
    if (tjCompress2(handle_->tj.get(), image.pixels, image.width, static_cast<int>(image.stride), image.height,
                    format, &out, &size, TJSAMP_420, q, TJFLAG_NOREALLOC) != 0)
        return fail("jpeg kodieren: " + tjMessage(handle_->tj.get()));
    return std::vector<unsigned char>(out, out + size);
}

Result<Image> decodeJpeg(std::span<const unsigned char> jpeg) {
    TjHandle tj{tjInitDecompress()};
    if (!tj) return fail("jpeg-decoder nicht verfuegbar");
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto* data = const_cast<unsigned char*>(jpeg.data());  // the C API is not const-correct
    auto size = static_cast<unsigned long>(jpeg.size());
    if (tjDecompressHeader3(tj.get(), data, size, &width, &height, &subsampling, &colorspace) != 0)
        return fail("jpeg lesen: " + tjMessage(tj.get()));
    Image out(width, height);
    if (tjDecompress2(tj.get(), data, size, out.pixels.data(), width, width * 4, height, TJPF_RGBA, 0) != 0)
        return fail("jpeg dekodieren: " + tjMessage(tj.get()));
    return out;
}
