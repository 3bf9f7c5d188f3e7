#pragma once
// Which program a window on X11 belongs to.
#include <cstdint>
#include <string>
#include <string_view>

// Whether a window's WM_CLIENT_MACHINE names this computer; a short name
// and the full one of the same host match.
bool isThisMachine(std::string_view clientMachine);

// The class part of WM_CLASS ("instance\0class\0"), else its instance part.
std::string windowClassName(std::string_view wmClass);
