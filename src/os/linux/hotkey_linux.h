#pragma once
// The two ways the pause toggle reaches the program on Linux;
// hotkey_linux.cpp picks one per session.
#include "base/chan.h"

// Grabs Ctrl+Shift+R on the X server and puts a signal on `hotkeyCh` for
// each press, for the rest of the process (X11 sessions).
void listenForX11Hotkey(Chan<Signal>& hotkeyCh);

