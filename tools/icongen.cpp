// Build tool: writes the program's icon (the tray's red disc) as a PNG file of
// one size, for the desktop menu's icon theme.
#include <stb_image_write.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "core/icon.h"

namespace {

constexpr int smallestSize = 1, largestSize = 1024;

bool parseSize(std::string_view text, int& size) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    return ec == std::errc{} && end == text.data() + text.size() && size >= smallestSize && size <= largestSize;
}

}  // namespace

int main(int argc, char** argv) {
    int size = 0;
    if (argc != 3 || !parseSize(argv[2], size)) {
        std::fprintf(stderr, "usage: %s <output.png> <size in pixels, %d to %d>\n", argv[0], smallestSize,
                     largestSize);
        return 2;
    }
    const auto pixels = drawIconRGBA(size, 220, 50, 50, 255);
    if (!stbi_write_png(argv[1], size, size, 4, pixels.data(), size * 4)) {
        std::fprintf(stderr, "%s: could not write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
