#include "ui/ops.h"

#include <atomic>

namespace ui {

void Image::assign(int w, int h, std::vector<std::uint8_t> pixels) {
    static std::atomic<std::uint64_t> nextVersion{1};
    width = w;
    height = h;
    rgba = std::move(pixels);
    version = nextVersion++;
}

namespace {

struct Transform {
    PointF offset;
    float scale = 1;
    PointF apply(PointF p) const { return {offset.x + p.x * scale, offset.y + p.y * scale}; }
    RectF apply(const RectF& r) const {
        PointF a = apply(PointF{r.x0, r.y0}), b = apply(PointF{r.x1, r.y1});
        return {a.x, a.y, b.x, b.y};
    }
};

// Walks the op list keeping the current transform and clip.
class Resolver {
public:
    Resolver(Point size, Resolved& out) : out_(out) { clips_.push_back(rectOf(size)); }

    void run(const std::vector<Op>& ops) {
        for (std::size_t i = 0; i < ops.size(); ++i) {
            if (auto* t = std::get_if<op::PushTransform>(&ops[i]); t && t->hidden) {
                i += t->skip;
                continue;
            }
            std::visit([&](const auto& o) { visit(o); }, ops[i]);
        }
    }

private:
    const Transform& tr() const { return transforms_.back(); }
    const RectF& clip() const { return clips_.back(); }

    void add(Drawn d) {
        d.clip = clip();
        out_.items.push_back(d);
    }
    void visit(const op::Fill& o) {
        add({.kind = Drawn::Kind::Fill, .rect = tr().apply(o.rect), .color = o.color, .radius = o.radius * tr().scale});
    }
    void visit(const op::Ellipse& o) { add({.kind = Drawn::Kind::Ellipse, .rect = tr().apply(o.rect), .color = o.color}); }
    void visit(const op::Text& o) {
        PointF p = tr().apply(o.pos);
        add({.kind = Drawn::Kind::Text, .rect = {p.x, p.y, p.x, p.y}, .color = o.color, .px = o.px * tr().scale,
             .wrapWidth = o.wrapWidth * tr().scale, .text = &o.text});
    }
    void visit(const op::DrawImage& o) {
        // Only the visible part is handed on, so a heavily zoomed image costs
        // no more than the area it covers.
        RectF full = tr().apply(o.rect);
        RectF vis = full.intersect(clip());
        if (vis.empty() || full.empty()) return;
        RectF uv{(vis.x0 - full.x0) / full.width(), (vis.y0 - full.y0) / full.height(),
                 (vis.x1 - full.x0) / full.width(), (vis.y1 - full.y0) / full.height()};
        add({.kind = Drawn::Kind::Image, .rect = vis, .color = Color{255, 255, 255, 255}, .image = o.image, .uv = uv});
    }
    void visit(const op::PushClip& o) { clips_.push_back(tr().apply(o.rect).intersect(clip())); }
    void visit(const op::PopClip&) {
        if (clips_.size() > 1) clips_.pop_back();
    }
    void visit(const op::PushTransform& o) {
        transforms_.push_back({tr().apply(o.offset), tr().scale * o.scale});
    }
    void visit(const op::PopTransform&) {
        if (transforms_.size() > 1) transforms_.pop_back();
    }
    void visit(const op::Hit& o) {
        RectF r = tr().apply(o.rect).intersect(clip());
        if (r.empty()) return;
        out_.hits.push_back({o.target, o.flags, r, tr().offset, tr().scale});
    }
    void visit(const op::EditorBox& o) {
        add({.kind = Drawn::Kind::Editor, .rect = tr().apply(o.rect), .color = o.color, .px = o.px * tr().scale,
             .editor = &o});
    }

    Resolved& out_;
    std::vector<Transform> transforms_{Transform{}};
    std::vector<RectF> clips_;
};

}  // namespace

void resolveOps(const std::vector<Op>& ops, Point size, Resolved& out) {
    out.clear();
    Resolver(size, out).run(ops);
}

}  // namespace ui
