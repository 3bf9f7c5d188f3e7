// Built with -O3 -ffp-contract=off (see CMakeLists.txt): the fast fingerprint
// must round exactly like the one-pixel-at-a-time reference, which a fused
// multiply-add would break.
#include "core/imaging.h"

#include <turbojpeg.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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

// Grey levels of a run of pixels, `Lanes` at a time; returns how many were
// done. Each lane performs the very operations of greyOf (convert, multiply,
// add, add), so the values are identical to the one-pixel reference.
template <int Lanes>
struct LaneTypes;
template <>
struct LaneTypes<4> {
    typedef std::int32_t Ints __attribute__((vector_size(16)));
    typedef float Floats __attribute__((vector_size(16)));
};
template <>
struct LaneTypes<8> {
    typedef std::int32_t Ints __attribute__((vector_size(32)));
    typedef float Floats __attribute__((vector_size(32)));
};

template <PixelOrder Order, int Lanes>
[[gnu::always_inline]] inline int greyLanes(const std::uint8_t* src, int count, float* out) {
    using Ints = typename LaneTypes<Lanes>::Ints;
    using Floats = typename LaneTypes<Lanes>::Floats;
    constexpr ChannelOffsets c = offsetsOf(Order);
    int x = 0;
    for (; x + Lanes <= count; x += Lanes) {
        Ints px;
        std::memcpy(&px, src + static_cast<std::size_t>(x) * 4, sizeof px);
        Floats r = __builtin_convertvector((px >> (8 * c.red)) & 0xFF, Floats);
        Floats g = __builtin_convertvector((px >> (8 * c.green)) & 0xFF, Floats);
        Floats b = __builtin_convertvector((px >> (8 * c.blue)) & 0xFF, Floats);
        Floats partial = r * redWeight + g * greenWeight;
        Floats grey = partial + b * blueWeight;
        std::memcpy(out + x, &grey, sizeof grey);
    }
    for (; x < count; ++x) out[x] = greyOf<Order>(src + static_cast<std::size_t>(x) * 4);
    return x;
}

template <PixelOrder Order>
void greyRunSse2(const std::uint8_t* src, int count, float* out) {
    greyLanes<Order, 4>(src, count, out);
}

template <PixelOrder Order>
[[gnu::target("avx2")]] void greyRunAvx2(const std::uint8_t* src, int count, float* out) {
    greyLanes<Order, 8>(src, count, out);
}

template <PixelOrder Order>
void greyRun(const std::uint8_t* src, int count, float* out) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    (avx2 ? greyRunAvx2<Order> : greyRunSse2<Order>)(src, count, out);
}

// The fast fingerprint keeps each cell's running sum in its own lane and adds
// the cell's pixels in the reference order. Per pixel row, the greys of four
// neighbouring cells are read four at a time and transposed, so one vector
// add advances four sums by one pixel. Reads past a cell's end are masked to
// +0.0, which leaves a non-negative sum unchanged: the result is bit-identical.
class CellGrid {
public:
    CellGrid(int width, int columns) : columns_(columns), paddedColumns_(roundUpTo4(columns)) {
        int widest = 0;
        firstX_.assign(paddedColumns_, 0);
        widths_.assign(paddedColumns_, 0);
        for (int j = 0; j < columns; ++j) {
            firstX_[j] = cellStart(width, j, columns);
            widths_[j] = cellStart(width, j + 1, columns) - firstX_[j];
            widest = std::max(widest, widths_[j]);
        }
        blocks_ = roundUpTo4(widest) / 4;
        for (int j = 0; j < paddedColumns_; ++j)
            for (int b = 0; b < blocks_; ++b) {
                for (int l = 0; l < 4; ++l) masks_.push_back(4 * b + l < widths_[j] ? ~0u : 0u);
            }
        greys_.assign(static_cast<std::size_t>(width) + 4 * blocks_ + 4, 0.0f);
        sums_.assign(paddedColumns_, 0.0f);
        width_ = width;
    }

    template <PixelOrder Order>
    void addRow(const std::uint8_t* row) {
        greyRun<Order>(row, width_, greys_.data());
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
        const float* g = greys_.data();
        const float *c0 = g + firstX_[j], *c1 = g + firstX_[j + 1], *c2 = g + firstX_[j + 2], *c3 = g + firstX_[j + 3];
        const std::uint32_t* m0 = masks_.data() + static_cast<std::size_t>(j) * blocks_ * 4;
        const std::uint32_t *m1 = m0 + blocks_ * 4, *m2 = m1 + blocks_ * 4, *m3 = m2 + blocks_ * 4;
        auto masked = [](const float* greys, const std::uint32_t* mask) {
            return _mm_and_ps(_mm_loadu_ps(greys),
                              _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask))));
        };
        __m128 sum = _mm_loadu_ps(sums_.data() + j);
        for (int b = 0; b < blocks_; ++b) {
            __m128 r0 = masked(c0 + 4 * b, m0 + 4 * b), r1 = masked(c1 + 4 * b, m1 + 4 * b);
            __m128 r2 = masked(c2 + 4 * b, m2 + 4 * b), r3 = masked(c3 + 4 * b, m3 + 4 * b);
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
    int width_ = 0;
    int blocks_ = 0;
    std::vector<int> firstX_, widths_;
    std::vector<std::uint32_t> masks_;  // per cell and block of four pixels: which lanes belong to the cell
    std::vector<float> greys_;   // one pixel row, zero-padded past its end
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

// Fixed-point filter weights: 14 fraction bits, so two 8-bit samples times
// their weights fit the 16-bit multiply-add of SSE2.
constexpr int weightBits = 14;
// The vertical pass keeps 7 fraction bits, which still fits 16 bits signed.
constexpr int columnBits = 7;

// Two 16-bit weights in one 32-bit lane, as _mm_madd_epi16 pairs them.
std::int32_t weightPair(std::int16_t a, std::int16_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint16_t>(a) | static_cast<std::uint32_t>(static_cast<std::uint16_t>(b)) << 16);
}
std::int16_t pairLow(std::int32_t pair) { return static_cast<std::int16_t>(pair & 0xFFFF); }
std::int16_t pairHigh(std::int32_t pair) { return static_cast<std::int16_t>(static_cast<std::uint32_t>(pair) >> 16); }

// The source pixels and weights that make up each destination pixel along
// one axis. Weights sum to exactly 1 << weightBits and go in pairs (a last
// odd tap gets a zero-weight partner).
struct FilterTaps {
    std::vector<int> first;
    std::vector<int> offset;  // into pairs; one extra entry at the end
    std::vector<std::int32_t> pairs;

    int pairCount(int d) const { return offset[d + 1] - offset[d]; }
    const std::int32_t* pairsOf(int d) const { return pairs.data() + offset[d]; }
};

// Triangle weights around the destination pixel's centre in source
// coordinates, widened by the reduction ratio so every source pixel counts.
std::vector<double> triangleWeights(int srcSize, double centre, double radius, int& first) {
    int lo = std::max(0, static_cast<int>(std::floor(centre - radius)));
    int hi = std::min(srcSize - 1, static_cast<int>(std::ceil(centre + radius)));
    std::vector<double> w;
    first = -1;
    for (int s = lo; s <= hi; ++s) {
        double t = std::abs(s - centre) / radius;
        if (t >= 1) {
            if (first >= 0) break;
            continue;
        }
        if (first < 0) first = s;
        w.push_back(1 - t);
    }
    if (first < 0) {  // only for radius < 1, which shrinking never gives; keep the pixel defined
        first = std::clamp(static_cast<int>(std::lround(centre)), 0, srcSize - 1);
        w = {1.0};
    }
    return w;
}

FilterTaps triangleTaps(int srcSize, int dstSize) {
    FilterTaps taps;
    double ratio = static_cast<double>(srcSize) / dstSize;
    double radius = std::max(1.0, ratio);
    taps.offset.push_back(0);
    for (int d = 0; d < dstSize; ++d) {
        int first = 0;
        std::vector<double> w = triangleWeights(srcSize, (d + 0.5) * ratio - 0.5, radius, first);
        double total = 0;
        for (double v : w) total += v;
        std::vector<std::int16_t> q;
        int sum = 0;
        for (double v : w) {
            q.push_back(static_cast<std::int16_t>(std::lround(v / total * (1 << weightBits))));
            sum += q.back();
        }
        // Rounding may miss the exact total: the largest weight absorbs it.
        *std::ranges::max_element(q) += static_cast<std::int16_t>((1 << weightBits) - sum);
        if (q.size() % 2) q.push_back(0);
        taps.first.push_back(first);
        for (std::size_t k = 0; k < q.size(); k += 2) taps.pairs.push_back(weightPair(q[k], q[k + 1]));
        taps.offset.push_back(static_cast<int>(taps.pairs.size()));
    }
    return taps;
}

constexpr int columnShift = weightBits - columnBits;

// The vertical sums of one destination row, 16 bytes at a time; returns how
// many bytes were done. `rows` holds the source rows of the taps, in pairs.
std::size_t verticalChunksSse2(const std::uint8_t* const* rows, const std::int32_t* pairWeights, int pairs,
                               std::size_t bytes, std::int16_t* column) {
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(1 << (columnShift - 1));
    std::size_t c = 0;
    for (; c + 16 <= bytes; c += 16) {
        __m128i acc[4] = {zero, zero, zero, zero};
        for (int k = 0; k < pairs; ++k) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k] + c));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k + 1] + c));
            __m128i pair = _mm_set1_epi32(pairWeights[k]);
            __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
            acc[0] = _mm_add_epi32(acc[0], _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), pair));
            acc[1] = _mm_add_epi32(acc[1], _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), pair));
            acc[2] = _mm_add_epi32(acc[2], _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), pair));
            acc[3] = _mm_add_epi32(acc[3], _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), pair));
        }
        for (__m128i& v : acc) v = _mm_srai_epi32(_mm_add_epi32(v, half), columnShift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column + c), _mm_packs_epi32(acc[0], acc[1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column + c + 8), _mm_packs_epi32(acc[2], acc[3]));
    }
    return c;
}

// The same with AVX2: bytes widen to 16 bits on load, and the in-lane
// unpack, multiply-add and pack leave the 16 results in order.
[[gnu::target("avx2")]] std::size_t verticalChunksAvx2(const std::uint8_t* const* rows,
                                                       const std::int32_t* pairWeights, int pairs, std::size_t bytes,
                                                       std::int16_t* column) {
    const __m256i half = _mm256_set1_epi32(1 << (columnShift - 1));
    std::size_t c = 0;
    for (; c + 16 <= bytes; c += 16) {
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        for (int k = 0; k < pairs; ++k) {
            __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k] + c)));
            __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k + 1] + c)));
            __m256i pair = _mm256_set1_epi32(pairWeights[k]);
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pair));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pair));
        }
        lo = _mm256_srai_epi32(_mm256_add_epi32(lo, half), columnShift);
        hi = _mm256_srai_epi32(_mm256_add_epi32(hi, half), columnShift);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(column + c), _mm256_packs_epi32(lo, hi));
    }
    return c;
}

// One destination row's vertical pass: weighted sums of source rows, byte by
// byte, with `columnBits` fraction bits.
void verticalPass(const ImageView& src, const FilterTaps& taps, int dy, std::int16_t* column,
                  std::vector<const std::uint8_t*>& rows) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const std::size_t bytes = static_cast<std::size_t>(src.width) * 4;
    const int pairs = taps.pairCount(dy);
    const std::int32_t* w = taps.pairsOf(dy);
    rows.clear();
    for (int k = 0; k < 2 * pairs; ++k) rows.push_back(src.row(std::min(taps.first[dy] + k, src.height - 1)));
    std::size_t c = (avx2 ? verticalChunksAvx2 : verticalChunksSse2)(rows.data(), w, pairs, bytes, column);
    for (; c < bytes; ++c) {
        std::int32_t acc = 0;
        for (int k = 0; k < pairs; ++k) acc += pairLow(w[k]) * rows[2 * k][c] + pairHigh(w[k]) * rows[2 * k + 1][c];
        column[c] = static_cast<std::int16_t>((acc + (1 << (columnShift - 1))) >> columnShift);
    }
}

// One destination row's horizontal pass over the vertical sums, four
// channels at a time.
void horizontalPass(const std::int16_t* column, const FilterTaps& taps, int dstW, std::uint8_t* out) {
    constexpr int shift = weightBits + columnBits;
    const __m128i half = _mm_set1_epi32(1 << (shift - 1));
    for (int dx = 0; dx < dstW; ++dx) {
        const std::int32_t* w = taps.pairsOf(dx);
        const std::int16_t* px = column + static_cast<std::size_t>(taps.first[dx]) * 4;
        __m128i acc = _mm_setzero_si128();
        for (int k = 0; k < taps.pairCount(dx); ++k, px += 8) {
            __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));  // two neighbouring pixels
            __m128i byChannel = _mm_unpacklo_epi16(two, _mm_srli_si128(two, 8));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(byChannel, _mm_set1_epi32(w[k])));
        }
        acc = _mm_srai_epi32(_mm_add_epi32(acc, half), shift);
        __m128i packed = _mm_packus_epi16(_mm_packs_epi32(acc, acc), acc);
        std::int32_t rgba = _mm_cvtsi128_si32(packed);
        std::memcpy(out + static_cast<std::size_t>(dx) * 4, &rgba, 4);
    }
}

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
    // Room for the zero-weight partner of a last odd tap past the row's end.
    std::vector<std::int16_t> column(static_cast<std::size_t>(src.width) * 4 + 8, 0);
    std::vector<const std::uint8_t*> rows;
    for (int dy = 0; dy < dstH; ++dy) {
        verticalPass(src, down, dy, column.data(), rows);
        horizontalPass(column.data(), across, dstW, scaled.row(dy));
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

    // tjAlloc takes an int: a worst-case size beyond that (about 1.4
    // gigapixels) would wrap to a buffer smaller than the one announced.
    unsigned long needed = tjBufSize(image.width, image.height, TJSAMP_420);
    if (needed == static_cast<unsigned long>(-1) || needed > static_cast<unsigned long>(std::numeric_limits<int>::max()))
        return fail("bild zu gross fuer jpeg");
    if (needed > handle_->capacity) {
        handle_->buffer.reset(tjAlloc(static_cast<int>(needed)));
        handle_->capacity = handle_->buffer ? needed : 0;
        if (!handle_->buffer) return fail("jpeg-puffer: kein speicher");
    }
    unsigned char* out = handle_->buffer.get();
    unsigned long size = handle_->capacity;
    int format = image.order == PixelOrder::RGBA ? TJPF_RGBX : TJPF_BGRX;
    int q = static_cast<int>(std::clamp<std::int64_t>(quality, 1, 100));
    // The fast integer DCT saves about a tenth of the encoding time with no
    // visible loss at screenshot qualities.
    if (tjCompress2(handle_->tj.get(), image.pixels, image.width, static_cast<int>(image.stride), image.height,
                    format, &out, &size, TJSAMP_420, q, TJFLAG_NOREALLOC | TJFLAG_FASTDCT) != 0)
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
