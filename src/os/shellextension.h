#pragma once
// Our GNOME Shell extension as the desktop's shell knows it, and asking the
// shell to turn it on: without it GNOME names its windows to no program.
// One implementation per platform (os/linux, os/win32).
#include "base/error.h"

inline constexpr const char* shellExtensionUuid = "mervane@mervane.org";

enum class ShellExtensionState {
    NoShell,       // no GNOME Shell in this session
    NotInstalled,  // the shell does not know the extension
    Off,           // installed, not running
    On,
};

// Asks the shell over the session bus; waits at most half a second.
ShellExtensionState shellExtensionState();
// Asks the shell to turn the extension on, as `gnome-extensions enable` does.
Status enableShellExtension();
