#pragma once
// The two ways the pause toggle reaches the program on Linux;
// hotkey_linux.cpp picks one per session.
#include "base/chan.h"

// Grabs Ctrl+Shift+R on the X server and puts a signal on `hotkeyCh` for
// each press, for the rest of the process (X11 sessions).
void listenForX11Hotkey(Chan<Signal>& hotkeyCh);

// The method that a desktop's own shortcut calls (Wayland sessions):
// TogglePause on this object, under this well-known name of the session bus.
constexpr const char* toggleBusName = "org.mervane.Recorder";
constexpr const char* toggleObjectPath = "/org/mervane/Recorder";
constexpr const char* toggleInterface = "org.mervane.Recorder";
