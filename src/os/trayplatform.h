#pragma once
// The notification-area icon and its menu as the tray logic sees them. Each
// operating system has one back-end behind this interface.
#include <functional>
#include <memory>
#include <span>
#include <string_view>

// Names one menu entry; given out by addItem.
using TrayItem = int;

class TrayPlatform;

struct TrayCallbacks {
    // Once, on a thread of its own, when the tray can take entries.
    std::function<void(std::shared_ptr<TrayPlatform>)> onReady;
    // At most once, on the thread that called quit.
    std::function<void()> onExit;
    // A click on an enabled entry; the tray's own thread, must not block.
    std::function<void(TrayItem)> onClick;
    // The user or the system wants the program to end (termination
    // signal, end of the desktop session); must not block.
    std::function<void()> onQuitRequest;
    // The user clicked the icon itself (not its menu); must not block.
    std::function<void()> onActivate;
    // Whether a panel can show the icon: false once when none turned up in
    // the first seconds after the start, then on every change; the tray's
    // own thread, must not block.
    std::function<void(bool shown)> onHostChanged;
};

// Every operation may be called from any thread, also after run returned.
class TrayPlatform {
public:
    virtual ~TrayPlatform() = default;

    // Keeps the calling thread until quit.
    virtual void run(TrayCallbacks callbacks) = 0;
    // Makes run return (the icon goes with it), then calls onExit on the
    // calling thread: run may return before onExit has finished. Later
    // calls do nothing.
    virtual void quit() = 0;

    // Takes the bytes of a 32-bit ICO file.
    virtual void setIcon(std::span<const unsigned char> ico) = 0;
    virtual void setTooltip(std::string_view text) = 0;
    virtual TrayItem addItem(std::string_view title) = 0;
    virtual void addSeparator() = 0;
    virtual void disable(TrayItem item) = 0;
    virtual void setTitle(TrayItem item, std::string_view title) = 0;
};

// The back-end of this operating system.
std::shared_ptr<TrayPlatform> makeTrayPlatform();
