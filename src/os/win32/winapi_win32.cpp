// Process, screen, input and window context on Windows: the single-instance
// mutex and the Win32 screen (GDI capture, idle time, the windows).
#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/win32/win32error.h"
#include "base/win32/win32text.h"
#include "os/win32/screen_win32.h"
#include "os/winapi.h"

namespace {

// Held until the process ends; the system releases it then.
HANDLE instanceMutex = nullptr;

BOOL CALLBACK collectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM out) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) {
        const RECT& r = info.rcMonitor;
        reinterpret_cast<std::vector<ScreenRect>*>(out)->push_back({r.left, r.top, r.right - r.left, r.bottom - r.top});
    }
    return TRUE;
}

std::vector<ScreenRect> monitors() {
    std::vector<ScreenRect> found;
    EnumDisplayMonitors(nullptr, nullptr, collectMonitor, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The screen DC and a memory DC with a 32-bit top-down DIB section selected,
// kept per capture slot and reused while the size stays the same: a fresh
// bitmap per tick costs an allocation of the whole frame.
class GdiSlot {
public:
    GdiSlot() = default;
    GdiSlot(const GdiSlot&) = delete;
    GdiSlot& operator=(const GdiSlot&) = delete;
    ~GdiSlot() { release(); }

    Result<ImageView> capture(const ScreenRect& r) {
        if (Status ready = prepare(r.width, r.height); !ready) return std::unexpected(ready.error());
        if (!BitBlt(memory_, 0, 0, r.width, r.height, screen_, r.x, r.y, SRCCOPY | CAPTUREBLT))
            return fail("BitBlt failed");
        GdiFlush();
        return ImageView{bits_, r.width, r.height, static_cast<std::size_t>(r.width) * 4, PixelOrder::BGRA};
    }

private:
    Status prepare(int width, int height) {
        if (bitmap_ && width == width_ && height == height_) return {};
        release();
        screen_ = GetDC(nullptr);
        if (!screen_) return fail("GetDC failed");
        memory_ = CreateCompatibleDC(screen_);
        if (!memory_) return fail("CreateCompatibleDC failed");
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // negative: rows top to bottom
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(screen_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!bitmap_ || !bits) return fail("CreateCompatibleBitmap failed");
        previous_ = SelectObject(memory_, bitmap_);
        if (!previous_ || previous_ == HGDI_ERROR) {
            previous_ = nullptr;
            return fail("SelectObject failed");
        }
        bits_ = static_cast<const std::uint8_t*>(bits);
        width_ = width;
        height_ = height;
        return {};
    }

    void release() {
        if (previous_) SelectObject(memory_, previous_);
        if (bitmap_) DeleteObject(bitmap_);
        if (memory_) DeleteDC(memory_);
        if (screen_) ReleaseDC(nullptr, screen_);
        screen_ = memory_ = nullptr;
        bitmap_ = nullptr;
        previous_ = nullptr;
        bits_ = nullptr;
        width_ = height_ = 0;
    }

    HDC screen_ = nullptr;
    HDC memory_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    const std::uint8_t* bits_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

// The last element of a Windows path: after the last backslash or slash,
// trailing separators ignored.
std::string baseName(std::string_view path) {
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
    if (path.empty()) return ".";
    const auto sep = path.find_last_of("\\/");
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string processFileName(DWORD pid) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return "";
    wchar_t path[512];
    DWORD size = 512;
    if (!QueryFullProcessImageNameW(process.get(), 0, path, &size)) return "";
    return baseName(toUtf8(std::wstring_view(path, size)));
}

// GDI capture needs no consent and keeps nothing between runs.
class Win32Screen final : public Screen {
public:
    int displayCount() override {
        PhysicalPixelsScope physical;
        return static_cast<int>(monitors().size());
    }

    Result<ScreenRect> displayBounds(int index) override {
        PhysicalPixelsScope physical;
        const std::vector<ScreenRect> all = monitors();
        if (index < 0 || static_cast<std::size_t>(index) >= all.size())
            return fail("monitor " + std::to_string(index) + " nicht gefunden");
        return all[static_cast<std::size_t>(index)];
    }

    Result<ImageView> capture(std::size_t slot, const ScreenRect& rect) override {
        PhysicalPixelsScope physical;
        return slotAt(slot).capture(rect);
    }

    std::uint32_t idleMs() override {
        LASTINPUTINFO info{};
        info.cbSize = sizeof info;
        GetLastInputInfo(&info);
        return GetTickCount() - info.dwTime;
    }

    // The recorder's own window in front gives no title and no program.
    WindowInfo activeWindow() override {
        HWND window = GetForegroundWindow();
        if (!window || isOwnWindow(window)) return {};
        wchar_t title[512] = {};
        GetWindowTextW(window, title, 512);
        WindowInfo info{.title = toUtf8(title), .processName = ""};
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (pid != 0) info.processName = processFileName(pid);
        return info;
    }

    Result<std::vector<DesktopWindow>> windows() override {
        PhysicalPixelsScope physical;
        return listWin32Windows();
    }

private:
    GdiSlot& slotAt(std::size_t index) {
        std::lock_guard lock(slotsMu_);
        if (slots_.size() <= index) slots_.resize(index + 1);
        if (!slots_[index]) slots_[index] = std::make_unique<GdiSlot>();
        return *slots_[index];
    }

    std::mutex slotsMu_;
    std::vector<std::unique_ptr<GdiSlot>> slots_;
};

}  // namespace

bool acquireSingleInstance() {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Local\\Orvexa_SingleInstance_v1");
    // Without the mutex the program runs on unguarded, as the only instance.
    if (!mutex) return true;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    instanceMutex = mutex;
    return true;
}

// The named mutex needs no folder.
std::string singleInstanceProblem() { return {}; }
bool acquireSingleInstanceIn(const std::string&) { return true; }

std::unique_ptr<Screen> makeScreen(const std::string&) { return std::make_unique<Win32Screen>(); }

// A GUI program gets no console signals; the end of the session reaches it as
// window messages of the tray (WM_QUERYENDSESSION, WM_ENDSESSION).
void blockQuitSignals() {}

void waitForQuitSignal() {
    for (;;) Sleep(INFINITE);
}
