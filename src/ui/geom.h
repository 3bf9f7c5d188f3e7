#pragma once
// Basic geometry and colour types of the toolkit. Layout works in whole
// pixels so edges stay crisp; transforms and pointer positions use floats.
#include <algorithm>
#include <cstdint>

namespace ui {

struct Point {
    int x = 0, y = 0;
    friend Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
    friend Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
    friend bool operator==(Point, Point) = default;
};

struct PointF {
    float x = 0, y = 0;
    friend PointF operator+(PointF a, PointF b) { return {a.x + b.x, a.y + b.y}; }
    friend PointF operator-(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
    friend bool operator==(PointF, PointF) = default;
};

struct RectF {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool contains(PointF p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
    RectF intersect(const RectF& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    friend bool operator==(const RectF&, const RectF&) = default;
};

inline RectF rectOf(Point size) { return {0, 0, float(size.x), float(size.y)}; }

// 8-bit RGBA, written as hex red first: rgba(0xdc3232ff).
struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(Color, Color) = default;
};

constexpr Color rgba(std::uint32_t hex) {
    return {std::uint8_t(hex >> 24), std::uint8_t(hex >> 16), std::uint8_t(hex >> 8), std::uint8_t(hex)};
}

constexpr Color withAlpha(Color c, std::uint8_t a) { return {c.r, c.g, c.b, a}; }

// What a parent allows a child: the child's size must lie within [min, max].
struct Constraints {
    Point min, max;
    Point constrain(Point p) const {
        return {std::clamp(p.x, min.x, std::max(min.x, max.x)), std::clamp(p.y, min.y, std::max(min.y, max.y))};
    }
};

inline Constraints exact(Point size) { return {size, size}; }

// What a child reports back: its size in pixels.
struct Dimensions {
    Point size;
};

}  // namespace ui
