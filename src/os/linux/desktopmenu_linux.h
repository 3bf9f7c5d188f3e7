#pragma once
// The desktop menu's methods on the recorder's bus object.
#include <gio/gio.h>

constexpr const char* desktopMenuInterface = "org.mervane.Recorder.Menu";

// Registers interface org.mervane.Recorder.Menu at `path` on `conn`:
// GetStatus, OpenView, TogglePause, ExportZip, Quit, answered by what offerDesktopMenu
// handed over (an error until then). Calls come on the thread-default main
// context of the caller. Returns the registration id (0 on failure).
guint registerDesktopMenu(GDBusConnection* conn, const char* path);
