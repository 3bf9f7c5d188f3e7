#include "core/icon.h"

#include <cmath>

namespace {

constexpr int iconSize = 32;
// At 32 pixels the disc has radius 12 around (16, 16); other sizes scale both.
constexpr double discRadiusPerPixel = 12.0 / iconSize;
constexpr std::size_t fileHeaderSize = 6 + 16;
constexpr std::size_t bitmapHeaderSize = 40;
constexpr std::size_t pixelBytes = iconSize * iconSize * 4;
constexpr std::size_t maskBytes = iconSize * (iconSize / 8);
constexpr std::size_t imageBytes = bitmapHeaderSize + pixelBytes + maskBytes;

class LittleEndianWriter {
public:
    explicit LittleEndianWriter(std::vector<unsigned char>& out) : out_(out) {}
    void u8(std::uint32_t v) { out_.push_back(static_cast<unsigned char>(v)); }
    void u16(std::uint32_t v) {
        u8(v & 0xff);
        u8(v >> 8);
    }
    void u32(std::uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    }

private:
    std::vector<unsigned char>& out_;
};

// Distances are taken from integer pixel coordinates, not pixel centres.
bool insideDisc(int x, int y, int size) {
    const double dx = x - size / 2.0, dy = y - size / 2.0;
    return std::sqrt(dx * dx + dy * dy) <= discRadiusPerPixel * size;
}

}  // namespace

std::vector<unsigned char> drawIconRGBA(int size, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                        std::uint8_t alpha) {
    std::vector<unsigned char> pixels;
    pixels.reserve(std::size_t(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (insideDisc(x, y, size)) {
                for (auto c : {red, green, blue, alpha}) pixels.push_back(c);
            } else {
                for (auto c : {40, 40, 40, 255}) pixels.push_back(static_cast<unsigned char>(c));
            }
        }
    }
    return pixels;
}

std::vector<unsigned char> makeIconICO(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                       std::uint8_t alpha) {
    std::vector<unsigned char> ico;
    ico.reserve(fileHeaderSize + imageBytes);
    LittleEndianWriter w(ico);

    // Icon directory with its single entry.
    w.u16(0);
    w.u16(1);  // type: icon
    w.u16(1);  // one image
    w.u8(iconSize);
    w.u8(iconSize);
    w.u8(0);  // no palette
    w.u8(0);
    w.u16(1);   // planes
    w.u16(32);  // bits per pixel
    w.u32(imageBytes);
    w.u32(fileHeaderSize);

    // Bitmap header; the height counts the colour rows and the mask rows.
    w.u32(bitmapHeaderSize);
    w.u32(iconSize);
    w.u32(iconSize * 2);
    w.u16(1);
    w.u16(32);
    w.u32(0);  // uncompressed
    w.u32(pixelBytes);
    for (int i = 0; i < 4; ++i) w.u32(0);  // resolutions, colour counts

    // BGRA pixels, bottom row first.
    const std::vector<unsigned char> rgba = drawIconRGBA(iconSize, red, green, blue, alpha);
    for (int y = iconSize - 1; y >= 0; --y) {
        const unsigned char* row = rgba.data() + std::size_t(y) * iconSize * 4;
        for (const unsigned char* px = row; px != row + iconSize * 4; px += 4) {
            for (int channel : {2, 1, 0, 3}) w.u8(px[channel]);
        }
    }
    // The mask leaves every pixel to its alpha byte.
    ico.resize(ico.size() + maskBytes, 0);
    return ico;
}

const std::vector<unsigned char> iconActive = makeIconICO(220, 50, 50, 255);
const std::vector<unsigned char> iconPaused = makeIconICO(230, 180, 0, 255);
