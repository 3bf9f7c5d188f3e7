#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/icon.h"

namespace {

constexpr std::size_t pixelData = 62;

// The four stored bytes (B, G, R, A) of pixel (x, y); rows are stored
// bottom-up.
std::vector<unsigned char> pixelAt(const std::vector<unsigned char>& ico, int x, int y) {
    const std::size_t at = pixelData + (std::size_t(31 - y) * 32 + x) * 4;
    return {ico.begin() + at, ico.begin() + at + 4};
}

bool isDisc(const std::vector<unsigned char>& ico, int x, int y) {
    return pixelAt(ico, x, y) == std::vector<unsigned char>{0x32, 0x32, 0xdc, 0xff};
}

}  // namespace

TEST(Icon, RedIconHasTheExactHeaderPixelsAndMask) {
    const std::vector<unsigned char> ico = makeIconICO(220, 50, 50, 255);
    ASSERT_EQ(ico.size(), 4286u);
    const std::vector<unsigned char> header{
        0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x20, 0x20, 0x00, 0x00, 0x01, 0x00, 0x20, 0x00, 0xa8, 0x10,
        0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x40, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00};
    EXPECT_EQ(std::vector<unsigned char>(ico.begin(), ico.begin() + header.size()), header);
    // Resolutions and colour counts are zero.
    EXPECT_EQ(std::vector<unsigned char>(ico.begin() + 46, ico.begin() + 62), std::vector<unsigned char>(16, 0));

    EXPECT_EQ(std::vector<unsigned char>(ico.begin() + 2046, ico.begin() + 2050),
              (std::vector<unsigned char>{0x32, 0x32, 0xdc, 0xff}));
    EXPECT_EQ(std::vector<unsigned char>(ico.begin() + 4030, ico.begin() + 4034),
              (std::vector<unsigned char>{0x28, 0x28, 0x28, 0xff}));
    EXPECT_EQ(std::vector<unsigned char>(ico.end() - 128, ico.end()), std::vector<unsigned char>(128, 0));
}

TEST(Icon, DiscCoversRowsAndColumnsFourToTwentyEight) {
    const std::vector<unsigned char> ico = makeIconICO(220, 50, 50, 255);
    int total = 0;
    for (int y = 0; y < 32; ++y) {
        std::vector<int> row;
        for (int x = 0; x < 32; ++x) {
            if (isDisc(ico, x, y)) {
                row.push_back(x);
            } else {
                EXPECT_EQ(pixelAt(ico, x, y), (std::vector<unsigned char>{0x28, 0x28, 0x28, 0xff})) << x << "," << y;
            }
        }
        total += int(row.size());
        if (y < 4 || y > 28) {
            EXPECT_TRUE(row.empty()) << "row " << y;
        }
        if (y == 4 || y == 28) {
            EXPECT_EQ(row, std::vector<int>{16}) << "row " << y;
        }
        if (y == 16) {
            ASSERT_EQ(row.size(), 25u);
            EXPECT_EQ(row.front(), 4);
            EXPECT_EQ(row.back(), 28);
        }
    }
    EXPECT_EQ(total, 441);
}

TEST(Icon, ColourAndAlphaGoUnchangedIntoTheDiscOnly) {
    const std::vector<unsigned char> ico = makeIconICO(1, 2, 3, 128);
    EXPECT_EQ(pixelAt(ico, 16, 16), (std::vector<unsigned char>{3, 2, 1, 128}));
    EXPECT_EQ(pixelAt(ico, 0, 0), (std::vector<unsigned char>{0x28, 0x28, 0x28, 0xff}));
    EXPECT_EQ(pixelAt(ico, 31, 31), (std::vector<unsigned char>{0x28, 0x28, 0x28, 0xff}));
    EXPECT_EQ(std::vector<unsigned char>(iconPaused.begin() + 2046, iconPaused.begin() + 2050),
              (std::vector<unsigned char>{0x00, 0xb4, 0xe6, 0xff}));
    EXPECT_EQ(iconActive, makeIconICO(220, 50, 50, 255));
}
