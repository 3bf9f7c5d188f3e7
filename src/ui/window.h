#pragma once
// A top-level window and its event loop. Everything here runs on the one
// thread that owns SDL, except the post* functions, which any thread may call.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "ui/context.h"
#include "ui/gui.h"
#include "ui/render.h"

namespace ui {

// Initialises SDL's video once per process, on the calling thread.
Status initVideo();
// The display scale: Xft.dpi / 96 on X11, 1 when unknown.
float displayScale();
// The scale of the monitor that shows `w`: on Windows its DPI / 96, which
// follows the window to a monitor of another scale; X11 has one scale for
// the whole screen, the `openedAt` the window was opened with.
float windowScale(SDL_Window* w, float openedAt);
// Asks the system to leave `w` out of every screen capture (Windows 10 2004
// and later); false where it cannot, as on X11 and Wayland.
bool keepOutOfCaptures(SDL_Window* w);
// False when the machine certainly has no graphics hardware (no DRM device
// on Linux), so no OpenGL probe is made at all.
bool graphicsDevicePresent();

class Window {
public:
    // Once a window has been opened with `onDisplayLost`, a lost connection
    // to the display runs it (on a thread of its own) and the threads that
    // meet the lost connection stay put: the program must end through it.
    // Without it, the windowing library ends the process.
    static Result<std::unique_ptr<Window>> open(const std::string& title, float widthDp, float heightDp,
                                                std::function<void()> onDisplayLost = {});
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    std::uint32_t id() const { return id_; }

    // Draws frames with `draw` until the user closes the window. Sleeps while
    // nothing happens: a frame is drawn for input, a resize or exposure, a
    // posted redraw or raise, and at the time the last frame asked for. A
    // frame that cannot be drawn goes to `onDrawFailed`.
    void run(const std::function<void(Context&)>& draw, const std::function<void(const Error&)>& onDrawFailed);

    // Ask window `id` to draw again / to come to the front (any thread).
    static void postRedraw(std::uint32_t id);
    static void postRaise(std::uint32_t id);

private:
    Window(SdlPtr<SDL_Window> w, std::unique_ptr<Gui> gui, std::unique_ptr<Renderer> r, float openedAt);
    enum class Handled { Nothing, Redraw, Closed };
    Handled handle(const SDL_Event& e);
    void drawFrame(const std::function<void(Context&)>& draw, const std::function<void(const Error&)>& onDrawFailed);
    PointF toPixels(float x, float y) const;
    // The interface's scale for the monitor the window is on now.
    float currentScale() const;
    void followScale();

    SdlPtr<SDL_Window> window_;
    std::unique_ptr<Gui> gui_;
    std::unique_ptr<Renderer> renderer_;
    std::uint32_t id_ = 0;
    float openedAt_ = 1;
    PointF pointer_{};
    // Fitted into the work area with the window manager's frame (or none came).
    bool framed_ = false;
};

}  // namespace ui
