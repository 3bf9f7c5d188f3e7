#include "ui/window.h"
#include "ui/platformerrors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "base/connectlock.h"

namespace ui {

namespace {

enum UserCode : Sint32 { codeRedraw = 1, codeRaise = 2 };

Uint32 userEventType() {
    static const Uint32 type = SDL_RegisterEvents(1);
    return type;
}

void post(std::uint32_t windowId, UserCode code) {
    SDL_Event e{};
    e.type = userEventType();
    e.user.windowID = windowId;
    e.user.code = code;
    SDL_PushEvent(&e);
}

std::string sdlError(const char* what) { return std::string(what) + ": " + SDL_GetError(); }

// Mesa's software rasterisers are slower than SDL's own software renderer.
bool isSoftwareGl() {
    using GetString = const unsigned char* (*)(unsigned);
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!getString) return false;
    const auto* name = reinterpret_cast<const char*>(getString(0x1F01 /* GL_RENDERER */));
    if (!name) return false;
    return std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe") || std::strstr(name, "swrast");
}

// Whether SDL's OpenGL renderer runs on real graphics hardware here. Decided
// once on a hidden probe window: creating an OpenGL renderer on a window made
// without the OpenGL flag makes SDL destroy and recreate the window, so the
// visible window must be created with the right flags from the start.
bool hardwareGl() {
    static const bool hardware = [] {
        if (!graphicsDevicePresent()) return false;
        SdlPtr<SDL_Window> probe(SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN));
        if (!probe) return false;
        std::unique_ptr<void, decltype(&SDL_GL_DeleteContext)> context(SDL_GL_CreateContext(probe.get()),
                                                                        &SDL_GL_DeleteContext);
        return context && !isSoftwareGl();
    }();
    return hardware;
}

SdlPtr<SDL_Renderer> makeRenderer(SDL_Window* w, bool useGl) {
    if (useGl) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        SdlPtr<SDL_Renderer> r(SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC));
        if (r) return r;
    }
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SdlPtr<SDL_Renderer> r(SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE)); r) return r;
    // A native Wayland window has no framebuffer of its own to draw on in
    // software: only a GL renderer can fill it, Mesa's software one where
    // there is no graphics device.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, nullptr);
    return SdlPtr<SDL_Renderer>(SDL_CreateRenderer(w, -1, 0));
}

// Drawable pixels per window unit on each axis: 1 under X11, whose windows
// are sized in pixels. A Wayland desktop sizes windows in its own points and
// hands a scaled screen a drawable with more pixels per point.
PointF pixelsPerPoint(SDL_Window* w, SDL_Renderer* r) {
    int windowWidth = 0, windowHeight = 0, pixelWidth = 0, pixelHeight = 0;
    SDL_GetWindowSize(w, &windowWidth, &windowHeight);
    if (windowWidth <= 0 || windowHeight <= 0 || SDL_GetRendererOutputSize(r, &pixelWidth, &pixelHeight) != 0 ||
        pixelWidth <= 0 || pixelHeight <= 0)
        return {1, 1};
    return {float(pixelWidth) / float(windowWidth), float(pixelHeight) / float(windowHeight)};
}

Key keyOf(SDL_Keycode k) {
    switch (k) {
    case SDLK_LEFT: return Key::Left;
    case SDLK_RIGHT: return Key::Right;
    case SDLK_UP: return Key::Up;
    case SDLK_DOWN: return Key::Down;
    case SDLK_HOME: return Key::Home;
    case SDLK_END: return Key::End;
    case SDLK_PAGEUP: return Key::PageUp;
    case SDLK_PAGEDOWN: return Key::PageDown;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return Key::Enter;
    case SDLK_ESCAPE: return Key::Escape;
    case SDLK_BACKSPACE: return Key::Backspace;
    case SDLK_DELETE: return Key::Delete;
    case SDLK_TAB: return Key::Tab;
    case SDLK_SPACE: return Key::Space;
    case SDLK_a: return Key::A;
    case SDLK_c: return Key::C;
    case SDLK_v: return Key::V;
    case SDLK_x: return Key::X;
    case SDLK_y: return Key::Y;
    case SDLK_z: return Key::Z;
    default: return Key::Other;
    }
}

unsigned modsOf(Uint16 m) {
    unsigned mods = 0;
    if (m & KMOD_SHIFT) mods |= modShift;
    if (m & KMOD_CTRL) mods |= modCtrl;
    if (m & KMOD_ALT) mods |= modAlt;
    if (m & KMOD_GUI) mods |= modSuper;
    return mods;
}

int buttonOf(Uint8 b) {
    switch (b) {
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return 0;
    }
}

// Centred in the part of the first display that panels leave free (the
// work area) and no larger than it. Centring on the whole display, as SDL
// does, can put the title bar under a top panel on a small screen.
SDL_Rect placement(int width, int height) {
    SDL_Rect area;
    if (SDL_GetDisplayUsableBounds(0, &area) != 0 || area.w <= 0 || area.h <= 0)
        return {int(SDL_WINDOWPOS_CENTERED), int(SDL_WINDOWPOS_CENTERED), width, height};
    const int w = std::min(width, area.w), h = std::min(height, area.h);
    return {area.x + (area.w - w) / 2, area.y + (area.h - h) / 2, w, h};
}

// The work area must hold the window's frame too: once the window manager
// has framed the window, a window that does not fit with it is shrunk by the
// decorations and placed again. False while the frame is not known yet.
bool fitFrameIntoWorkArea(SDL_Window* window) {
    SDL_Rect area;
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetDisplayUsableBounds(0, &area) != 0) return true;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0 || top + left + bottom + right == 0)
        return false;
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    const int fitW = std::min(w, area.w - left - right), fitH = std::min(h, area.h - top - bottom);
    if (fitW == w && fitH == h) return true;
    SDL_SetWindowSize(window, fitW, fitH);
    SDL_SetWindowPosition(window, area.x + left + (area.w - left - right - fitW) / 2,
                          area.y + top + (area.h - top - bottom - fitH) / 2);
    return true;
}

// The desktop's clipboard, for copy and paste in the editors.
Clipboard systemClipboard() {
    return {
        .get =
            [] {
                std::unique_ptr<char, decltype(&SDL_free)> text(SDL_GetClipboardText(), &SDL_free);
                return std::string(text ? text.get() : "");
            },
        .set = [](const std::string& text) { SDL_SetClipboardText(text.c_str()); },
    };
}

}  // namespace

Status initVideo() {
    static Status result = [] () -> Status {
        // The window must not keep the screen saver (and the recorder's idle
        // detection) from seeing the user idle.
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        // SDL opens its display connections here, as other threads may at the same time.
        if (std::lock_guard connecting(displayConnectMutex()); SDL_Init(SDL_INIT_VIDEO) != 0)
            return fail(sdlError("videosystem starten"));
        survivePlatformErrors();
        userEventType();
        return {};
    }();
    return result;
}

Result<std::unique_ptr<Window>> Window::open(const std::string& title, float widthDp, float heightDp,
                                             std::function<void()> onDisplayLost) {
    if (auto st = initVideo(); !st) return std::unexpected(st.error());
    const float scale = displayScale();
    const bool useGl = hardwareGl();
    const SDL_Rect at = placement(int(widthDp * scale + 0.5f), int(heightDp * scale + 0.5f));
    SdlPtr<SDL_Window> w(SDL_CreateWindow(title.c_str(), at.x, at.y, at.w, at.h,
                                          SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                                              (useGl ? SDL_WINDOW_OPENGL : 0)));
    if (!w) return fail(sdlError("fenster erstellen"));
    // What the window shows comes from the user's records: it must not go
    // into a screenshot, ours or another program's. Where the system cannot
    // keep it out, the recorder blacks it out itself.
    (void)keepOutOfCaptures(w.get());
    if (onDisplayLost) handleDisplayLoss(std::move(onDisplayLost));
    auto r = makeRenderer(w.get(), useGl);
    if (!r) return fail(sdlError("renderer erstellen"));
    // The interface grows with the pixels a scaled Wayland screen gives.
    auto gui = Gui::create(windowScale(w.get(), scale) * pixelsPerPoint(w.get(), r.get()).x);
    if (!gui) return std::unexpected(gui.error());
    (*gui)->setClipboard(systemClipboard());
    return std::unique_ptr<Window>(
        new Window(std::move(w), std::move(*gui), std::make_unique<Renderer>(std::move(r)), scale));
}

Window::Window(SdlPtr<SDL_Window> w, std::unique_ptr<Gui> gui, std::unique_ptr<Renderer> r, float openedAt)
    : window_(std::move(w)), gui_(std::move(gui)), renderer_(std::move(r)), id_(SDL_GetWindowID(window_.get())),
      openedAt_(openedAt) {}

float Window::currentScale() const {
    return windowScale(window_.get(), openedAt_) * pixelsPerPoint(window_.get(), renderer_->sdl()).x;
}

// Moved to a monitor of another scale, the system resizes the window (on
// Windows with WM_DPICHANGED); the fonts follow, so the text stays sharp.
void Window::followScale() {
    const float scale = currentScale();
    if (std::abs(scale - gui_->scale()) < 0.01f) return;
    // Fonts that cannot be rebuilt keep the old size: the window stays usable.
    (void)gui_->setScale(scale);
}

Window::~Window() {
    // The renderer and its textures go before the window they draw on.
    renderer_.reset();
    window_.reset();
}

void Window::postRedraw(std::uint32_t id) { post(id, codeRedraw); }
void Window::postRaise(std::uint32_t id) { post(id, codeRaise); }

PointF Window::toPixels(float x, float y) const {
    const PointF perPoint = pixelsPerPoint(window_.get(), renderer_->sdl());
    return {x * perPoint.x, y * perPoint.y};
}

Window::Handled Window::handle(const SDL_Event& e) {
    using T = InputEvent::Type;
    if (e.type == userEventType()) {
        if (e.user.windowID != id_) return Handled::Nothing;
        if (e.user.code == codeRaise) {
            // Raising alone leaves a minimised window in the task bar.
            if (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(window_.get());
            SDL_RaiseWindow(window_.get());
        }
        return Handled::Redraw;
    }
    switch (e.type) {
    case SDL_WINDOWEVENT:
        if (e.window.windowID != id_) return Handled::Nothing;
        if (!framed_) framed_ = fitFrameIntoWorkArea(window_.get());
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: return Handled::Closed;
        case SDL_WINDOWEVENT_LEAVE: gui_->queue({.type = T::Leave}); return Handled::Redraw;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: followScale(); return Handled::Redraw;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED: return Handled::Redraw;
        default: return Handled::Nothing;
        }
    case SDL_MOUSEMOTION:
        pointer_ = toPixels(float(e.motion.x), float(e.motion.y));
        gui_->queue({.type = T::Move, .pos = pointer_});
        return Handled::Redraw;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        pointer_ = toPixels(float(e.button.x), float(e.button.y));
        gui_->queue({.type = e.type == SDL_MOUSEBUTTONDOWN ? T::Press : T::Release, .pos = pointer_,
                     .button = buttonOf(e.button.button)});
        return Handled::Redraw;
    case SDL_MOUSEWHEEL: {
        // One notch away from the user is -120, as the wheel reports it on Windows.
        PointF d{-e.wheel.preciseX * 120, -e.wheel.preciseY * 120};
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) d = {-d.x, -d.y};
        const unsigned mods = modsOf(SDL_GetModState());
        if (mods & modShift) d = {d.y, d.x};
        gui_->queue({.type = T::Scroll, .pos = pointer_, .scroll = d, .mods = mods});
        return Handled::Redraw;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        gui_->queue({.type = e.type == SDL_KEYDOWN ? T::KeyDown : T::KeyUp, .key = keyOf(e.key.keysym.sym),
                     .mods = modsOf(e.key.keysym.mod)});
        return Handled::Redraw;
    case SDL_TEXTINPUT: gui_->queue({.type = T::Text, .text = e.text.text}); return Handled::Redraw;
    default: return Handled::Nothing;
    }
}

void Window::drawFrame(const std::function<void(Context&)>& draw,
                       const std::function<void(const Error&)>& onDrawFailed) {
    Point size;
    SDL_GetRendererOutputSize(renderer_->sdl(), &size.x, &size.y);
    ImDrawData* data = gui_->frame(size, Clock::now(), draw);
    if (auto st = renderer_->draw(*gui_, data, rgba(0xffffffff)); !st && onDrawFailed) onDrawFailed(st.error());
    SDL_RenderPresent(renderer_->sdl());
}

void Window::run(const std::function<void(Context&)>& draw, const std::function<void(const Error&)>& onDrawFailed) {
    bool redraw = true;
    for (;;) {
        if (redraw) {
            drawFrame(draw, onDrawFailed);
            redraw = false;
        }
        int timeoutMs = -1;
        if (auto at = gui_->redrawAt()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - Clock::now()).count();
            timeoutMs = int(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
        }
        SDL_Event e;
        bool got = timeoutMs < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeoutMs);
        if (!got) {
            redraw = gui_->redrawAt().has_value();
            continue;
        }
        do {
            switch (handle(e)) {
            case Handled::Closed: return;
            case Handled::Redraw: redraw = true; break;
            case Handled::Nothing: break;
            }
        } while (SDL_PollEvent(&e));
    }
}

}  // namespace ui
