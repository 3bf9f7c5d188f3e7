#pragma once
// Where the program keeps its files. It reads config.yaml and writes its
// store relative to the working folder; an installed program started from the
// Start menu or at log-in gets a folder that is not its own, so it moves to
// the user's data folder first (datafolder_linux.cpp, datafolder_win32.cpp).
#include "base/error.h"

// On Windows: %LOCALAPPDATA%\mervane becomes the working folder (created
// owner-only) when the program runs from its installed place
// (%LOCALAPPDATA%\Programs\mervane), or when the working folder holds no
// config.yaml and cannot be written. On Linux the launcher has chosen the
// folder already: nothing changes.
Status enterDataFolder();
