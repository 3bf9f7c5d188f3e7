#include "ui/layout.h"

#include <vector>

namespace ui {

namespace {

int mainOf(Axis a, Point p) { return a == Axis::Horizontal ? p.x : p.y; }
int crossOf(Axis a, Point p) { return a == Axis::Horizontal ? p.y : p.x; }
Point along(Axis a, int main, int cross) { return a == Axis::Horizontal ? Point{main, cross} : Point{cross, main}; }

}  // namespace

int alignOffset(Align a, int space) {
    switch (a) {
    case Align::Start: return 0;
    case Align::Middle: return space / 2;
    case Align::End: return space;
    }
    return 0;
}

Dimensions Flex::layout(Context& ctx, std::span<const FlexChild> children) const {
    const Constraints cs = ctx.constraints;
    const int mainMin = mainOf(axis, cs.min), mainMax = mainOf(axis, cs.max);
    const int crossMin = crossOf(axis, cs.min), crossMax = crossOf(axis, cs.max);
    std::vector<Context::Recorded> recs(children.size());

    int remaining = mainMax;
    float weightSum = 0;
    std::size_t i = 0;
    for (const FlexChild& c : children) {
        if (c.flexed) {
            weightSum += c.weight;
        } else {
            recs[i] = ctx.record(c.widget, {along(axis, 0, crossMin), along(axis, std::max(remaining, 0), crossMax)});
            remaining -= mainOf(axis, recs[i].dims.size);
        }
        ++i;
    }
    remaining = std::max(remaining, 0);
    const int flexSpace = remaining;
    float carry = 0;
    i = 0;
    for (const FlexChild& c : children) {
        if (c.flexed) {
            float exactShare = weightSum > 0 ? flexSpace * c.weight / weightSum + carry : 0;
            int share = std::min(int(exactShare), remaining);
            carry = exactShare - share;
            recs[i] = ctx.record(c.widget, {along(axis, share, crossMin), along(axis, share, crossMax)});
            remaining -= mainOf(axis, recs[i].dims.size);
        }
        ++i;
    }

    int mainSize = 0, crossSize = crossMin;
    for (const auto& r : recs) {
        mainSize += mainOf(axis, r.dims.size);
        crossSize = std::max(crossSize, crossOf(axis, r.dims.size));
    }
    crossSize = std::min(crossSize, std::max(crossMax, crossMin));
    const int extra = std::max(mainMin - mainSize, 0);
    int gap = 0, pos = 0;
    switch (spacing) {
    case Spacing::End: break;
    case Spacing::Start: pos = extra; break;
    case Spacing::Middle: pos = extra / 2; break;
    case Spacing::Between: gap = recs.size() > 1 ? extra / int(recs.size() - 1) : 0; break;
    }
    for (const auto& r : recs) {
        int cross = alignOffset(align, crossSize - crossOf(axis, r.dims.size));
        ctx.place(r, along(axis, pos, cross));
        pos += mainOf(axis, r.dims.size) + gap;
    }
    return {along(axis, std::max(mainSize + extra, mainMin), crossSize)};
}

Dimensions Inset::layout(Context& ctx, const Widget& w) const {
    const int t = ctx.dp(top), b = ctx.dp(bottom), l = ctx.dp(left), r = ctx.dp(right);
    Constraints cs = ctx.constraints;
    Point pad{l + r, t + b};
    Constraints inner{{std::max(cs.min.x - pad.x, 0), std::max(cs.min.y - pad.y, 0)},
                      {std::max(cs.max.x - pad.x, 0), std::max(cs.max.y - pad.y, 0)}};
    auto rec = ctx.record(w, inner);
    ctx.place(rec, {l, t});
    return {cs.constrain(rec.dims.size + pad)};
}

Dimensions Stack::layout(Context& ctx, std::span<const StackChild> children) const {
    const Constraints cs = ctx.constraints;
    std::vector<Context::Recorded> recs(children.size());
    Point size = cs.min;
    std::size_t i = 0;
    for (const StackChild& c : children) {
        if (!c.expanded) {
            recs[i] = ctx.record(c.widget, {{0, 0}, cs.max});
            size.x = std::max(size.x, recs[i].dims.size.x);
            size.y = std::max(size.y, recs[i].dims.size.y);
        }
        ++i;
    }
    i = 0;
    for (const StackChild& c : children) {
        if (c.expanded) {
            recs[i] = ctx.record(c.widget, {size, cs.max});
            size.x = std::max(size.x, recs[i].dims.size.x);
            size.y = std::max(size.y, recs[i].dims.size.y);
        }
        ++i;
    }
    // Expanded children were recorded last: put every child back in its
    // place, so the first one stays at the bottom.
    ctx.restack(recs);
    for (const auto& r : recs)
        ctx.place(r, {alignOffset(alignX, size.x - r.dims.size.x), alignOffset(alignY, size.y - r.dims.size.y)});
    return {size};
}

Dimensions spacer(Context& ctx, float wDp, float hDp) {
    return {ctx.constraints.constrain({ctx.dp(wDp), ctx.dp(hDp)})};
}

Dimensions fillMax(Context& ctx, Color c) {
    fillRect(ctx, ctx.constraints.max, c);
    return {ctx.constraints.max};
}

void fillRect(Context& ctx, Point size, Color c, float radius) {
    ctx.add(op::Fill{rectOf(size), c, radius});
}

void fillEllipse(Context& ctx, RectF rect, Color c) { ctx.add(op::Ellipse{rect, c}); }

Dimensions sized(Context& ctx, Constraints cs, const Widget& w) {
    auto rec = ctx.record(w, cs);
    ctx.place(rec, {});
    return {cs.constrain(rec.dims.size)};
}

void clipped(Context& ctx, RectF rect, const std::function<void()>& draw) {
    ctx.add(op::PushClip{rect});
    draw();
    ctx.add(op::PopClip{});
}

void transformed(Context& ctx, PointF offset, float scale, const std::function<void()>& draw) {
    ctx.add(op::PushTransform{offset, scale});
    draw();
    ctx.add(op::PopTransform{});
}

}  // namespace ui
