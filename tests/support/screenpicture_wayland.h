#pragma once
// Screen images as RGB pixels, from a captured frame or from what grim
// reads from a Wayland compositor.
#include <string>
#include <vector>

#include "core/imaging.h"
#include "support/waylandstack_wayland.h"

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct Picture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    const Rgb& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

Picture pictureOf(const ImageView& view);
// Empty when the file is no readable image.
Picture loadPng(const std::string& file);
// The compositor's whole screen in its pixels; empty when grim fails.
Picture grimShot(const WaylandStack& stack);
