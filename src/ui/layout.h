#pragma once
// Rows and columns, insets, stacks, spacers and plain shapes.
#include <initializer_list>
#include <span>

#include "ui/context.h"

namespace ui {

enum class Axis { Horizontal, Vertical };
// Placement across the main axis (Flex) or within the area (Stack).
enum class Align { Start, Middle, End };
// Where a child of extent e goes within extent e + space.
int alignOffset(Align a, int space);
// Where the space left over along the main axis goes.
enum class Spacing { End, Start, Middle, Between };

struct FlexChild {
    Widget widget;
    float weight = 0;  // 0: rigid
    bool flexed = false;
};
inline FlexChild rigid(Widget w) { return {std::move(w)}; }
inline FlexChild flexed(float weight, Widget w) { return {std::move(w), weight, true}; }

// Lays out rigid children first, then splits what is left of the main axis
// among the flexed children by weight (each gets exactly its share).
struct Flex {
    Axis axis = Axis::Horizontal;
    Align align = Align::Start;
    Spacing spacing = Spacing::End;
    // Children built from data (a grid, rows of a table) come as a span.
    Dimensions layout(Context& ctx, std::span<const FlexChild> children) const;
    Dimensions layout(Context& ctx, std::initializer_list<FlexChild> children) const {
        return layout(ctx, std::span<const FlexChild>(children.begin(), children.size()));
    }
};

struct Inset {
    float top = 0, bottom = 0, left = 0, right = 0;  // dp
    static Inset uniform(float v) { return {v, v, v, v}; }
    Dimensions layout(Context& ctx, const Widget& w) const;
};

struct StackChild {
    Widget widget;
    bool expanded = false;  // takes at least the size of the largest stacked child
};
inline StackChild stacked(Widget w) { return {std::move(w)}; }
inline StackChild expanded(Widget w) { return {std::move(w), true}; }

// Children on top of each other, the first at the bottom.
struct Stack {
    Align alignX = Align::Start, alignY = Align::Start;
    Dimensions layout(Context& ctx, std::span<const StackChild> children) const;
    Dimensions layout(Context& ctx, std::initializer_list<StackChild> children) const {
        return layout(ctx, std::span<const StackChild>(children.begin(), children.size()));
    }
};

// An empty area of the given dp size (within the constraints).
Dimensions spacer(Context& ctx, float wDp, float hDp);

// Fills the whole maximum size with a colour.
Dimensions fillMax(Context& ctx, Color c);
// A rectangle of `size` pixels at the origin, rounded by `radius` pixels.
void fillRect(Context& ctx, Point size, Color c, float radius = 0);
void fillEllipse(Context& ctx, RectF rect, Color c);

// Lays `w` out with its size forced into [min, max] (pixels).
Dimensions sized(Context& ctx, Constraints cs, const Widget& w);

// Clips `w` to the rectangle `rect` (local pixels).
void clipped(Context& ctx, RectF rect, const std::function<void()>& draw);
// Draws with the origin moved to `offset` and everything scaled by `scale`.
void transformed(Context& ctx, PointF offset, float scale, const std::function<void()>& draw);

}  // namespace ui
