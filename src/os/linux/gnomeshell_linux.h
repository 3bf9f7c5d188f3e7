#pragma once
// The window list that our GNOME Shell extension serves on the session bus:
// under Wayland only the shell knows every window, its place and its process.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/desktop.h"
#include "os/linux/gdbus_linux.h"

constexpr const char* shellWindowsBusName = "org.mervane.Shell";
constexpr const char* shellWindowsObjectPath = "/org/mervane/Shell";
constexpr const char* shellWindowsInterface = "org.mervane.Shell";

// One window as the shell lists it; `frame` in the shell's layout
// coordinates, which the screen-cast streams share.
struct ShellWindow {
    std::string title;
    std::string wmClass;
    std::string appId;
    std::uint32_t pid = 0;
    ScreenRect frame;
    bool minimized = false;
    bool onOtherWorkspace = false;
    bool focused = false;
};

class GnomeShellWindows {
public:
    // Nothing without a session bus.
    static std::optional<GnomeShellWindows> connect();
    // Every window, bottom first. Fails when the extension does not answer,
    // or when the name is held by anything but the shell itself: any program
    // of the session may claim a free name, and a false list would hide
    // excluded windows.
    Result<std::vector<ShellWindow>> list();
    // The program of a window: from its process like on X11, else from its
    // application's desktop entry (read once per application).
    std::string programOf(const ShellWindow& window);

private:
    explicit GnomeShellWindows(ConnectionPtr bus) : bus_(std::move(bus)) {}
    ConnectionPtr bus_;
    std::map<std::string, std::string> programOfApp_;
};

// The windows a capture shows (neither minimized nor on another
// workspace), with their programs; the recorder's own is marked.
std::vector<DesktopWindow> shownShellWindows(GnomeShellWindows& shell, const std::vector<ShellWindow>& windows);
// The focused window's title and program; empty when none has the focus or
// the recorder's own has it.
WindowInfo focusedShellWindow(GnomeShellWindows& shell, const std::vector<ShellWindow>& windows);
