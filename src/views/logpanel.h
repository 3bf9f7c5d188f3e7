#pragma once
// The log view of the main window: the entry count, "Leeren" and the
// entries newest first. Redraws itself twice a second while shown.
#include "ui/context.h"
#include "ui/theme.h"

struct mainWindowState;

ui::Dimensions drawLogPanel(const ui::Theme& th, mainWindowState& st, ui::Context& ctx);
