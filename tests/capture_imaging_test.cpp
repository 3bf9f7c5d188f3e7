#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "core/imaging.h"

namespace {

Image solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, PixelOrder order = PixelOrder::RGBA) {
    Image img(w, h, order);
    std::uint8_t px[4] = {r, g, b, 255};
    if (order == PixelOrder::BGRA) std::swap(px[0], px[2]);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) std::memcpy(&img.pixels[i], px, 4);
    return img;
}

Image noise(int w, int h, unsigned seed, PixelOrder order = PixelOrder::RGBA) {
    Image img(w, h, order);
    std::mt19937 rng(seed);
    for (auto& b : img.pixels) b = static_cast<std::uint8_t>(rng());
    return img;
}

bool bitIdentical(const Fingerprint& a, const Fingerprint& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

const std::uint8_t* pixelAt(const ImageView& v, int x, int y) { return v.row(y) + static_cast<std::size_t>(x) * 4; }

}  // namespace

TEST(CaptureFingerprint, FastMatchesReferenceBitForBit) {
    struct Case {
        int w, h, columns, rows;
        PixelOrder order;
    };
    const Case cases[] = {
        {1920, 1080, 64, 64, PixelOrder::RGBA}, {1366, 768, 64, 64, PixelOrder::BGRA},
        {100, 50, 64, 64, PixelOrder::RGBA},    {30, 20, 64, 64, PixelOrder::RGBA},
        {1, 1, 64, 64, PixelOrder::BGRA},       {257, 131, 7, 5, PixelOrder::RGBA},
    };
    for (const Case& c : cases) {
        Image img = noise(c.w, c.h, static_cast<unsigned>(c.w * 31 + c.h), c.order);
        Fingerprint fast = downsample(img.view(), c.columns, c.rows);
        Fingerprint naive = downsampleNaive(img.view(), c.columns, c.rows);
        ASSERT_EQ(fast.size(), static_cast<std::size_t>(c.columns * c.rows));
        EXPECT_TRUE(bitIdentical(fast, naive)) << c.w << "x" << c.h;
    }
}

TEST(CaptureFingerprint, UniformColoursAndTheirDistance) {
    Fingerprint white = downsample(solid(640, 480, 255, 255, 255).view(), 64, 64);
    Fingerprint black = downsample(solid(640, 480, 0, 0, 0).view(), 64, 64);
    Fingerprint red = downsample(solid(640, 480, 255, 0, 0, PixelOrder::BGRA).view(), 64, 64);
    ASSERT_EQ(white.size(), 4096u);
    for (std::size_t k = 0; k < 4096; ++k) {
        EXPECT_NEAR(white[k], 255.0f, 1e-3f);
        EXPECT_EQ(black[k], 0.0f);
        EXPECT_NEAR(red[k], 76.245f, 1e-3f);
    }
    EXPECT_NEAR(rmse(white, black), 255.0, 1e-3);
    EXPECT_EQ(rmse(white, white), 0.0);
    EXPECT_TRUE(std::isnan(rmse({}, white)));
}

TEST(CaptureFingerprint, SmallFrameLeavesEmptyCellsZero) {
    // 100 x 50: cell rows i with 50*i/64 == 50*(i+1)/64 hold no pixels.
    Fingerprint fp = downsample(solid(100, 50, 200, 200, 200).view(), 64, 64);
    int emptyRows = 0;
    for (int i = 0; i < 64; ++i) {
        bool empty = 50 * i / 64 == 50 * (i + 1) / 64;
        emptyRows += empty;
        for (int j = 0; j < 64; ++j) {
            if (empty) EXPECT_EQ(fp[i * 64 + j], 0.0f) << i;
            else EXPECT_NEAR(fp[i * 64 + j], 200.0f, 1e-3f) << i << "," << j;
        }
    }
    EXPECT_EQ(emptyRows, 14);
    EXPECT_TRUE(downsample(solid(10, 10, 1, 1, 1).view(), 0, 64).empty());
}

TEST(CaptureStitch, PlacesFramesLeftToRightTopAligned) {
    Image a = solid(1920, 1080, 10, 20, 30), b = solid(1280, 1024, 200, 100, 50);
    std::optional<ImageView> frames[] = {a.view(), std::nullopt, b.view()};
    Image s = stitchImages(frames);
    ASSERT_EQ(s.width, 3200);
    ASSERT_EQ(s.height, 1080);
    EXPECT_EQ(pixelAt(s.view(), 1919, 1079)[0], 10);
    EXPECT_EQ(pixelAt(s.view(), 1920, 0)[0], 200);
    EXPECT_EQ(pixelAt(s.view(), 3199, 1023)[2], 50);
    const std::uint8_t* below = pixelAt(s.view(), 2500, 1024);
    EXPECT_EQ(below[0] | below[1] | below[2] | below[3], 0);

    std::optional<ImageView> firstAbsent[] = {std::nullopt, b.view()};
    Image t = stitchImages(firstAbsent);
    EXPECT_EQ(t.width, 1280);
    EXPECT_EQ(pixelAt(t.view(), 0, 0)[0], 200);

    // A BGRA frame joining an RGBA one is converted to the first frame's order.
    Image c = solid(4, 4, 1, 2, 3, PixelOrder::BGRA);
    std::optional<ImageView> orders[] = {a.view(), c.view()};
    Image mixed = stitchImages(orders);
    EXPECT_EQ(mixed.order, PixelOrder::RGBA);
    EXPECT_EQ(pixelAt(mixed.view(), 1920, 0)[0], 1);
    EXPECT_EQ(stitchImages({}).width, 0);
}

TEST(CaptureDownscale, SizesAndIdentity) {
    Image big = solid(1366, 768, 90, 90, 90);
    Image scaled;
    for (double f : {1.0, 1.5}) EXPECT_EQ(maybeDownscale(big.view(), f, scaled).pixels, big.pixels.data());

    struct Case {
        int w, h;
        double f;
        int ew, eh;
    };
    const Case cases[] = {{2560, 1440, 0.5, 1280, 720}, {1366, 768, 0.1, 136, 76},  {1366, 768, 0.0, 1, 1},
                          {1366, 768, -2.0, 1, 1},      {1366, 768, NAN, 1, 1},     {3, 3, 0.5, 1, 1}};
    for (const Case& c : cases) {
        Image src = solid(c.w, c.h, 90, 140, 250);
        ImageView out = maybeDownscale(src.view(), c.f, scaled);
        EXPECT_EQ(out.width, c.ew);
        EXPECT_EQ(out.height, c.eh);
        // Normalised weights keep a uniform picture uniform.
        const std::uint8_t* px = pixelAt(out, out.width - 1, out.height - 1);
        EXPECT_EQ(px[0], 90);
        EXPECT_EQ(px[1], 140);
        EXPECT_EQ(px[2], 250);
    }
}

TEST(CaptureDownscale, EverySourcePixelContributes) {
    // Shrinking 8 x 1 to 1 x 1 must see the single bright pixel at the edge,
    // which an unwidened bilinear filter would skip.
    Image src = solid(8, 1, 0, 0, 0);
    src.pixels[7 * 4] = 255;
    Image scaled;
    ImageView out = maybeDownscale(src.view(), 0.125, scaled);
    ASSERT_EQ(out.width, 1);
    EXPECT_GT(out.pixels[0], 0);
    EXPECT_LT(out.pixels[0], 64);

    // A horizontal ramp halves into the means of neighbouring pairs.
    Image ramp(64, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 64; ++x) ramp.row(y)[x * 4] = static_cast<std::uint8_t>(x * 4);
    out = maybeDownscale(ramp.view(), 0.5, scaled);
    for (int x = 2; x < 30; ++x) EXPECT_NEAR(pixelAt(out, x, 0)[0], x * 8 + 2, 1) << x;
}

TEST(CaptureJpeg, RoundTripAndLimits) {
    JpegEncoder enc;
    Image frame = solid(320, 200, 200, 30, 60, PixelOrder::BGRA);
    auto jpeg = enc.encode(frame.view(), 90);
    ASSERT_TRUE(jpeg) << jpeg.error().msg;
    auto decoded = decodeJpeg(*jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 320);
    EXPECT_EQ(decoded->height, 200);
    const std::uint8_t* px = pixelAt(decoded->view(), 100, 100);
    EXPECT_NEAR(px[0], 200, 4);
    EXPECT_NEAR(px[1], 30, 4);
    EXPECT_NEAR(px[2], 60, 4);

    Image textured = noise(64, 64, 7);
    EXPECT_EQ(enc.encode(textured.view(), 0)->size(), enc.encode(textured.view(), 1)->size());
    EXPECT_EQ(enc.encode(textured.view(), 1000)->size(), enc.encode(textured.view(), 100)->size());

    EXPECT_FALSE(enc.encode(Image(65536, 1).view(), 50));
    EXPECT_FALSE(enc.encode(Image(1, 65536).view(), 50));
    EXPECT_TRUE(enc.encode(Image(65500, 1).view(), 50));
    EXPECT_FALSE(enc.encode(Image().view(), 50));
    EXPECT_FALSE(decodeJpeg(std::vector<unsigned char>{1, 2, 3}));

    // Within the side limit, but the worst-case output (about 3.6 GB) does
    // not fit the int of the buffer allocation. Refused before any pixel is
    // read, so one row shared by every line (stride 0) is enough.
    std::vector<std::uint8_t> row(60000 * 4);
    auto huge = enc.encode(ImageView{row.data(), 60000, 40000, 0, PixelOrder::RGBA}, 50);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().msg, "bild zu gross fuer jpeg");
}
