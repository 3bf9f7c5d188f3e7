#pragma once
// The main window: opened from the tray on a view, at most one at a time.
#include "app.h"

void openMainWindow(viewID view);
