#pragma once
// The program behind a Wayland application id, read from the application's
// desktop entry (the freedesktop.org menu files).
#include <string>

// The file name of the program that the `Exec` line of `<appId>.desktop`
// starts, looked up in the applications folders of $XDG_DATA_HOME and
// $XDG_DATA_DIRS in that order; the application id itself when there is no
// such entry or it names no program. Empty for an empty id.
std::string programOfAppId(const std::string& appId);
