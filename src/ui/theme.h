#pragma once
// The look every view shares: the default light theme.
#include "ui/geom.h"

namespace ui {

struct Theme {
    Color fg = rgba(0x000000ff);
    Color bg = rgba(0xffffffff);
    Color contrastBg = rgba(0x3f51b5ff);
    Color contrastFg = rgba(0xffffffff);
    float textSize = 16;       // sp
    float smallTextSize = 14;  // sp
    float fingerSize = 38;     // dp: the smallest comfortable touch target
};

}  // namespace ui
