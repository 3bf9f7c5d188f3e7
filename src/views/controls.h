#pragma once
// Pieces that several views draw alike: the small calendar button and the
// colours the views share.
#include <string>

#include "ui/theme.h"
#include "ui/widgets.h"

// Error texts of every view.
inline constexpr ui::Color errorTextColor = ui::rgba(0xdc5050ff);
// Secondary texts on the content area: log rows, program names, calendar
// titles, the slide show's speed. The darkest grey of the old light ones
// that still reads at 4.5:1 on white.
inline constexpr ui::Color secondaryTextColor = ui::rgba(0x767676ff);

// A standard button with 2 dp room at its sides (the calendars' month buttons).
ui::Widget smallBtn(const ui::Theme& th, ui::Clickable& btn, std::string label);
