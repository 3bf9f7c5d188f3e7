#pragma once
// The operating-system calls the program makes. One implementation per
// platform: *_linux.cpp / *_x11.cpp on Linux, *_win32.cpp on Windows.
#include <cstddef>
#include <cstdint>
#include <string>

#include "chan.h"
#include "error.h"
#include "imaging.h"

// True when this process is the only running instance for this user
// session. The guard is held until the process ends.
bool acquireSingleInstance();

// ---- Screen, input and window context (the capture loop's needs) ----------

// A display's area in virtual-screen coordinates.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The foreground window's title and the file name of its program; both
// empty when unknown.
struct WindowInfo {
    std::string title;
    std::string processName;
};

// The folder where the screen back-end keeps what must outlive the process
// (the screen-share consent of a Wayland session). Call it before the first
// capture; until then it is the working directory.
void setScreenStateDir(const std::string& dir);
// Displays, capture, idle time and the foreground window, as one back-end
// offers them (on Linux: X11 or the Wayland portal, picked at run time).
class ScreenBackend {
public:
    virtual ~ScreenBackend() = default;
    virtual int displayCount() = 0;
    virtual Result<ScreenRect> displayBounds(int index) = 0;
    // The frame stays valid until the next capture into the same slot.
    virtual Result<ImageView> capture(std::size_t slot, const ScreenRect& rect) = 0;
    virtual std::uint32_t idleMs() = 0;
    virtual WindowInfo activeWindow() = 0;
};

// Number of active displays; 0 when the screen cannot be reached.
int getDisplayCount();
Result<ScreenRect> getDisplayBounds(int index);
// Captures `rect` into the reusable buffer `slot` (one per captured monitor).
// The frame stays valid until the next capture into the same slot. The error
// text names the step that failed.
Result<ImageView> captureScreenRect(std::size_t slot, const ScreenRect& rect);
// Milliseconds since the last keyboard or mouse input, modulo 2^32.
std::uint32_t getIdleMs();
WindowInfo getActiveWindowInfo();

// Keeps the requests to end the program (SIGINT, SIGTERM at log-off) from
// ending it on the spot. Call it on the main thread before any other thread
// starts, so every thread inherits the setting.
void blockQuitSignals();

// Blocks until such a request arrives.
void waitForQuitSignal();

// Starts a thread that listens for the global hotkey Ctrl+Shift+R for the
// rest of the process and returns at once. Each press puts a signal on
// `hotkeyCh` unless one is still pending there. Registration success or
// failure goes to the activity log.
void startHotkeyListener(Chan<Signal>& hotkeyCh);
