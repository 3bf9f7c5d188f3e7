#pragma once
// Which windows are the recorder's own: those of this process that carry its
// application id. The toolkit names its windows after the program file (the
// X11 class, the Wayland app id); other windows of this process (a test's
// own, say) are not the main window.
#include <cstdint>
#include <string_view>

// `pid` as the desktop reports it; 0 when it does not.
bool isOwnWindow(std::uint32_t pid, std::string_view appId);
// For window lists that give no process: the application id alone.
bool isOwnAppId(std::string_view appId);
