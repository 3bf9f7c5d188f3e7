#pragma once
// The screen as the capture loop reaches it: displays, capture, the desktop's
// windows, the idle time and the window in front. One implementation per
// back-end (os/x11, os/wayland, os/win32), chosen by makeScreen.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/desktop.h"
#include "core/imaging.h"

class Screen {
public:
    virtual ~Screen() = default;
    // Number of active displays; 0 when the screen cannot be reached.
    virtual int displayCount() = 0;
    virtual Result<ScreenRect> displayBounds(int index) = 0;
    // Captures `rect` into the reusable buffer `slot` (one per captured
    // monitor). The frame stays valid until the next capture into the same
    // slot. The error text names the step that failed.
    virtual Result<ImageView> capture(std::size_t slot, const ScreenRect& rect) = 0;
    // Milliseconds since the last keyboard or mouse input, modulo 2^32.
    virtual std::uint32_t idleMs() = 0;
    virtual WindowInfo activeWindow() = 0;
    // Every visible top-level window, bottom to top where known. Fails when
    // the desktop does not tell; callers then must not assume that no window
    // is excluded.
    virtual Result<std::vector<DesktopWindow>> windows() = 0;
    // True once the user has turned down the desktop's request to share the
    // screen: the back-end asks no more until askShareAgain. Only a desktop
    // that asks (the Wayland portal) is ever refused.
    virtual bool shareRefused() { return false; }
    virtual void askShareAgain() {}
};

// The screen of this session. `stateDir` keeps what must outlive the process
// (the screen-share consent of a Wayland session).
std::unique_ptr<Screen> makeScreen(const std::string& stateDir);
