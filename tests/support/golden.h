#pragma once
// Offscreen renders compared with stored PNG images. With
// MERVANE_UPDATE_GOLDEN set, the render is written as the new image instead.
#include <filesystem>
#include <functional>

#include "ui/render.h"

namespace testutil {

// The stored image for `name` (e.g. "shell_log_1x.png").
std::filesystem::path goldenPath(const std::string& name);

// Pixels left out of the comparison (texts that change from run to run).
using PixelMask = std::function<bool(int x, int y)>;

// Expects `target` to match the image at `path` within a small per-channel
// tolerance. Returns true when it wrote the image instead.
bool expectMatchesGolden(const ui::Offscreen& target, const std::filesystem::path& path,
                         const PixelMask& masked = {});

}  // namespace testutil
