// The tray on Windows: a notification-area icon (Shell_NotifyIconW) owned by a
// hidden window of the thread that runs the tray. The menu is a popup menu
// built from the entries each time it opens. Every shell call is made on the
// tray thread; other threads change the state and post a message.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/win32/win32text.h"
#include "os/trayplatform.h"

namespace {

constexpr wchar_t windowClass[] = L"MervaneTrayWindow";
constexpr UINT iconMessage = WM_APP + 1;    // mouse events of the icon
constexpr UINT syncMessage = WM_APP + 2;    // icon, tooltip or entries changed
constexpr UINT closeMessage = WM_APP + 3;   // quit was called
constexpr UINT readyMessage = WM_APP + 4;   // the loop runs: start onReady
constexpr UINT iconId = 1;
// Windows ends the process once WM_ENDSESSION returns; the database should be
// closed by then, but a hung close must not hold up the log-off for ever.
constexpr auto endSessionGrace = std::chrono::seconds(5);

struct IconDeleter {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

std::uint32_t readLe32(std::span<const unsigned char> bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t(bytes[at + 3]) << 24;
}

// The first image of an ICO file: its directory entry gives size and offset.
UniqueIcon iconFromIco(std::span<const unsigned char> ico) {
    constexpr std::size_t firstEntryEnd = 6 + 16;
    if (ico.size() < firstEntryEnd) return {};
    const std::uint32_t size = readLe32(ico, 14), offset = readLe32(ico, 18);
    if (offset > ico.size() || size > ico.size() - offset) return {};
    return UniqueIcon(CreateIconFromResourceEx(const_cast<PBYTE>(ico.data() + offset), size, TRUE, 0x00030000, 0, 0,
                                               LR_DEFAULTCOLOR));
}

struct MenuEntry {
    std::wstring title;
    bool separator = false;
    bool enabled = true;
};

class Win32Tray : public TrayPlatform, public std::enable_shared_from_this<Win32Tray> {
public:
    void run(TrayCallbacks callbacks) override;
    void quit() override;
    void setIcon(std::span<const unsigned char> ico) override;
    void setTooltip(std::string_view text) override;
    TrayItem addItem(std::string_view title) override;
    void addSeparator() override;
    void disable(TrayItem item) override;
    void setTitle(TrayItem item, std::string_view title) override;

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    TrayItem append(MenuEntry entry);
    void post(UINT msg);
    void syncIcon();
    void removeIcon();
    void showMenu();
    void refreshOpenMenu();
    void endSession();

    // Set by run before any other thread can see this object; constant after.
    TrayCallbacks callbacks_;
    UINT taskbarCreated_ = 0;
    std::jthread ready_;
    // The tray thread's own: the menu while it is open.
    HMENU openMenu_ = nullptr;

    mutable std::mutex mu_;
    HWND hwnd_ = nullptr;  // null before run and after its window is gone
    std::vector<MenuEntry> entries_;  // item id = index + 1
    UniqueIcon icon_;
    std::wstring tooltip_;
    bool iconShown_ = false;
    bool iconRemoved_ = false;  // by quit: never shown again
    std::atomic<bool> quitCalled_ = false;

    std::mutex exitMu_;
    std::condition_variable exitDone_;
    bool exited_ = false;
};

void appendMenuEntry(HMENU menu, const MenuEntry& entry, UINT id) {
    if (entry.separator) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        return;
    }
    AppendMenuW(menu, MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED), id, entry.title.c_str());
}

void Win32Tray::run(TrayCallbacks callbacks) {
    callbacks_ = std::move(callbacks);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = windowProc;
    cls.hInstance = instance;
    cls.lpszClassName = windowClass;
    RegisterClassExW(&cls);
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    // A hidden top-level window, not a message-only one: only top-level
    // windows get the TaskbarCreated broadcast after Explorer restarts.
    HWND hwnd = CreateWindowExW(0, windowClass, L"Mervane", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, this);
    if (!hwnd) return;
    {
        std::lock_guard lock(mu_);
        hwnd_ = hwnd;
    }
    // onReady starts once the loop runs, so that a quit it causes cannot come
    // before the loop and be missed.
    post(readyMessage);
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (ready_.joinable()) ready_.join();
}

LRESULT CALLBACK Win32Tray::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return self ? self->handle(hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT Win32Tray::handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case readyMessage:
            ready_ = std::jthread([self = shared_from_this()] { self->callbacks_.onReady(self); });
            return 0;
        case syncMessage:
            syncIcon();
            refreshOpenMenu();
            return 0;
        case iconMessage:
            if (lp == WM_RBUTTONUP || lp == WM_LBUTTONUP || lp == WM_CONTEXTMENU) showMenu();
            return 0;
        case closeMessage:
            // Again on this thread, in case an add was under way here when
            // quit removed the icon.
            removeIcon();
            DestroyWindow(hwnd);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            if (wp) endSession();
            return 0;
        case WM_DESTROY: {
            std::lock_guard lock(mu_);
            hwnd_ = nullptr;
        }
            // Destroyed by anyone but quit: the program ends the usual way.
            if (!quitCalled_) callbacks_.onQuitRequest();
            PostQuitMessage(0);
            return 0;
    }
    if (msg == taskbarCreated_ && taskbarCreated_ != 0) {
        // Explorer restarted: the old icon is gone with it.
        {
            std::lock_guard lock(mu_);
            iconShown_ = false;
        }
        syncIcon();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// The session ends: ask for the normal quit and give it time to close the
// store before Windows ends the process.
void Win32Tray::endSession() {
    callbacks_.onQuitRequest();
    std::unique_lock lock(exitMu_);
    exitDone_.wait_for(lock, endSessionGrace, [this] { return exited_; });
}

void Win32Tray::post(UINT msg) {
    std::lock_guard lock(mu_);
    if (hwnd_) PostMessageW(hwnd_, msg, 0, 0);
}

// The shell calls go out without mu_ held: the shell may send messages back
// to this window while the call waits, and their handling takes mu_.
void Win32Tray::syncIcon() {
    NOTIFYICONDATAW data{};
    bool shown;
    {
        std::lock_guard lock(mu_);
        if (!hwnd_ || !icon_ || iconRemoved_) return;
        data.cbSize = sizeof data;
        data.hWnd = hwnd_;
        data.uID = iconId;
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = iconMessage;
        data.hIcon = CopyIcon(icon_.get());
        tooltip_.copy(data.szTip, std::size(data.szTip) - 1);
        shown = iconShown_;
    }
    UniqueIcon keep(data.hIcon);  // the shell copies the icon it is given
    if (shown) {
        Shell_NotifyIconW(NIM_MODIFY, &data);
        return;
    }
    // Fails while no taskbar is there; TaskbarCreated brings it back.
    const bool added = Shell_NotifyIconW(NIM_ADD, &data);
    std::lock_guard lock(mu_);
    iconShown_ = added;
}

void Win32Tray::removeIcon() {
    NOTIFYICONDATAW data{};
    {
        std::lock_guard lock(mu_);
        iconRemoved_ = true;
        if (!iconShown_ || !hwnd_) return;
        iconShown_ = false;
        data.cbSize = sizeof data;
        data.hWnd = hwnd_;
        data.uID = iconId;
    }
    Shell_NotifyIconW(NIM_DELETE, &data);
}

void Win32Tray::showMenu() {
    HWND hwnd;
    std::vector<MenuEntry> entries;
    {
        std::lock_guard lock(mu_);
        hwnd = hwnd_;
        entries = entries_;
    }
    if (!hwnd || entries.empty()) return;
    HMENU menu = CreatePopupMenu();
    for (std::size_t i = 0; i < entries.size(); ++i) appendMenuEntry(menu, entries[i], static_cast<UINT>(i + 1));
    POINT at{};
    GetCursorPos(&at);
    // Without the foreground the menu would not close when the user clicks
    // elsewhere; the posted message afterwards lets the next one open at once.
    SetForegroundWindow(hwnd);
    openMenu_ = menu;
    const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd,
                                      nullptr);
    openMenu_ = nullptr;
    DestroyMenu(menu);
    PostMessageW(hwnd, WM_NULL, 0, 0);
    if (chosen <= 0) return;
    bool enabled;
    {
        std::lock_guard lock(mu_);
        const auto index = static_cast<std::size_t>(chosen - 1);
        enabled = index < entries_.size() && entries_[index].enabled && !entries_[index].separator;
    }
    if (enabled) callbacks_.onClick(chosen);
}

// Retitling takes effect at once, also in a menu that is open.
void Win32Tray::refreshOpenMenu() {
    if (!openMenu_) return;
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const MenuEntry& entry = entries_[i];
        if (entry.separator) continue;
        const UINT id = static_cast<UINT>(i + 1);
        ModifyMenuW(openMenu_, id, MF_BYCOMMAND | MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED), id,
                    entry.title.c_str());
    }
}

void Win32Tray::quit() {
    if (quitCalled_.exchange(true)) return;
    removeIcon();
    callbacks_.onExit();
    {
        std::lock_guard lock(exitMu_);
        exited_ = true;
    }
    exitDone_.notify_all();
    post(closeMessage);
}

void Win32Tray::setIcon(std::span<const unsigned char> ico) {
    UniqueIcon icon = iconFromIco(ico);
    if (!icon) return;
    {
        std::lock_guard lock(mu_);
        icon_ = std::move(icon);
    }
    post(syncMessage);
}

void Win32Tray::setTooltip(std::string_view text) {
    {
        std::lock_guard lock(mu_);
        tooltip_ = toWide(text);
    }
    post(syncMessage);
}

TrayItem Win32Tray::append(MenuEntry entry) {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(entry));
    return static_cast<TrayItem>(entries_.size());
}

TrayItem Win32Tray::addItem(std::string_view title) { return append({.title = toWide(title)}); }

void Win32Tray::addSeparator() { append({.title = L"", .separator = true}); }

void Win32Tray::disable(TrayItem item) {
    {
        std::lock_guard lock(mu_);
        if (item < 1 || static_cast<std::size_t>(item) > entries_.size()) return;
        entries_[static_cast<std::size_t>(item - 1)].enabled = false;
    }
    post(syncMessage);
}

void Win32Tray::setTitle(TrayItem item, std::string_view title) {
    {
        std::lock_guard lock(mu_);
        if (item < 1 || static_cast<std::size_t>(item) > entries_.size()) return;
        entries_[static_cast<std::size_t>(item - 1)].title = toWide(title);
    }
    post(syncMessage);
}

}  // namespace

std::shared_ptr<TrayPlatform> makeTrayPlatform() { return std::make_shared<Win32Tray>(); }
