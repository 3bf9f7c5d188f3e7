#pragma once
// Offscreen renders compared with stored PNG images in tests/golden.
// MERVANE_UPDATE_GOLDEN=1 writes the images anew instead.
#include <functional>
#include <string>

#include "ui/gui.h"

namespace golden {

// Renders the frame `data` of `gui` (`size` pixels) in software and expects
// every pixel within a small per-channel tolerance of tests/golden/<name>,
// apart from those `masked` excludes.
void expectMatches(const ui::Gui& gui, ImDrawData* data, ui::Point size, const std::string& name,
                   const std::function<bool(int x, int y)>& masked = {});

}  // namespace golden
