#pragma once
// The drawing operations a frame records. Widgets record in their own local
// coordinates; a parent moves a measured child into place with an offset
// (record/replay). At the end of the frame the list is resolved into items in
// window pixels, which tests inspect and the renderer draws.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "ui/geom.h"

namespace ui {

class Editor;

// RGBA pixels a view wants drawn. The renderer uploads a texture per image
// and uploads again whenever `version` changes.
struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    std::uint64_t version = 0;
    // Replaces the pixels and gives the image a version never used before.
    void assign(int w, int h, std::vector<std::uint8_t> pixels);
};

// Kinds of pointer input an area takes.
enum HitFlags : unsigned { hitClick = 1, hitPointer = 2, hitScroll = 4 };

namespace op {
struct Fill {
    RectF rect{};
    Color color{};
    float radius = 0;
};
struct Ellipse {
    RectF rect{};
    Color color{};
};
struct Text {
    PointF pos{};
    std::string text{};
    float px{};         // font size in pixels
    Color color{};
    float wrapWidth{};  // 0: no wrapping
};
struct DrawImage {
    const Image* image{};
    RectF rect{};  // the image's pixel rectangle in local coordinates
};
struct PushClip {
    RectF rect{};
};
struct PopClip {};
// Moves and scales everything up to the matching PopTransform. A hidden
// transform (a recorded child that was never placed) skips the `skip` ops
// that follow it, its PopTransform included.
struct PushTransform {
    PointF offset{};
    float scale = 1;
    bool hidden = false;
    std::size_t skip = 0;
};
struct PopTransform {};
struct Hit {
    RectF rect{};
    const void* target{};
    unsigned flags{};
};
struct EditorBox {
    Editor* editor{};
    RectF rect{};
    float px{};
    Color color{};
    std::string hint{};
};
}  // namespace op

using Op = std::variant<op::Fill, op::Ellipse, op::Text, op::DrawImage, op::PushClip, op::PopClip,
                        op::PushTransform, op::PopTransform, op::Hit, op::EditorBox>;

// One resolved drawing item in window pixels.
struct Drawn {
    enum class Kind { Fill, Ellipse, Text, Image, Editor } kind = Kind::Fill;
    RectF rect{};  // for text: top-left at (x0, y0), x1/y1 = x0/y0 (size unknown here)
    RectF clip{};  // the visible part of the window for this item
    Color color{};
    float radius = 0;
    float px = 0;         // text size in pixels (after scaling)
    float wrapWidth = 0;  // in pixels (after scaling)
    const std::string* text = nullptr;
    const Image* image = nullptr;
    RectF uv{0, 0, 1, 1};
    const op::EditorBox* editor = nullptr;
};

// One input area in window pixels, with the transform that maps window
// positions back into the area's own coordinates.
struct HitArea {
    const void* target;
    unsigned flags;
    RectF rect;  // visible part in window pixels
    PointF origin;
    float scale = 1;
    PointF toLocal(PointF p) const { return {(p.x - origin.x) / scale, (p.y - origin.y) / scale}; }
};

struct Resolved {
    std::vector<Drawn> items;
    std::vector<HitArea> hits;  // bottom first: the last one is on top
    void clear() {
        items.clear();
        hits.clear();
    }
};

// Resolves `ops` for a window of `size` pixels into `out`.
void resolveOps(const std::vector<Op>& ops, Point size, Resolved& out);

}  // namespace ui
