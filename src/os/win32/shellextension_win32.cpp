// Windows has no GNOME Shell: every window is listed without an extension.
#include "os/shellextension.h"

ShellExtensionState shellExtensionState() { return ShellExtensionState::NoShell; }

Status enableShellExtension() { return fail("keine gnome-shell"); }
