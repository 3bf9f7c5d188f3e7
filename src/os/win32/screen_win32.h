#pragma once
// What the Win32 screen back-end (winapi_win32.cpp) takes from its neighbours.
#include <vector>

#include "os/screen.h"

// Every visible top-level window, bottom to top.
Result<std::vector<DesktopWindow>> listWin32Windows();
