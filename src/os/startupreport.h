#pragma once
// Messages of start-up, before the tray is up: the failures that end the
// program and the usage. A program started from a desktop has no console, so
// where the stream is not attached the Windows back-end shows the text in a
// message box instead (startupreport_linux.cpp, startupreport_win32.cpp).
#include <string_view>

// A failure: on standard error, or in a message box titled "Mervane".
void reportStartupFailure(std::string_view text);

// The usage asked for with -h: on standard output, or in such a box.
void reportStartupInfo(std::string_view text);
