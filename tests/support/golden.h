#pragma once
// Offscreen renders compared with stored images under tests/golden.
// MERVANE_UPDATE_GOLDEN=1 writes the images anew instead of comparing.
#include <functional>
#include <string>

#include "ui_harness.h"

// Renders the frame `h` drew last and compares it with tests/golden/<name>
// per channel. Pixels for which `masked` says true (texts that change from
// run to run) are not compared.
void expectMatchesGolden(const UiHarness& h, const std::string& name,
                         const std::function<bool(int x, int y)>& masked = {});
