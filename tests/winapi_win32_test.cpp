// The Windows back-ends of winapi.h against the real Win32 calls (run under
// Wine here): single instance, foreground window, idle time, hotkey, GDI
// capture and the manifest the program carries.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "base/win32/win32text.h"
#include "core/logview.h"
#include "os/screen.h"
#include "os/winapi.h"
#include "support/process_win32.h"
#include "support/testutil.h"
#include "ui/window.h"

namespace {

Screen& win32Screen() {
    static const std::unique_ptr<Screen> screen = makeScreen(".");
    return *screen;
}

using namespace std::chrono_literals;
using testutil::waitFor;

// A visible top-level window filled with one colour, owned by a thread of
// its own that pumps its messages.
class ColourWindow {
public:
    ColourWindow(const std::wstring& title, COLORREF colour, RECT at) {
        std::promise<HWND> created;
        auto future = created.get_future();
        thread_ = std::jthread([&, title, colour, at] {
            WNDCLASSW cls{};
            cls.lpfnWndProc = DefWindowProcW;
            cls.hInstance = GetModuleHandleW(nullptr);
            cls.hbrBackground = CreateSolidBrush(colour);
            cls.lpszClassName = L"MervaneTestColour";
            RegisterClassW(&cls);
            HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, cls.lpszClassName, title.c_str(), WS_POPUP | WS_VISIBLE,
                                        at.left, at.top, at.right - at.left, at.bottom - at.top, nullptr, nullptr,
                                        cls.hInstance, nullptr);
            SetForegroundWindow(hwnd);
            UpdateWindow(hwnd);
            created.set_value(hwnd);
            threadId_ = GetCurrentThreadId();
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
            DestroyWindow(hwnd);
        });
        hwnd_ = future.get();
    }
    ~ColourWindow() {
        waitFor([&] { return threadId_ != 0; }, 5s);
        PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    }
    HWND hwnd() const { return hwnd_; }

private:
    HWND hwnd_ = nullptr;
    std::atomic<DWORD> threadId_ = 0;
    std::jthread thread_;
};

std::string moduleFileName() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring_view full(path, n);
    return toUtf8(full.substr(full.find_last_of(L"\\/") + 1));
}

bool logHas(const std::string& text) {
    for (const logEntry& e : logEntriesSnapshot())
        if (e.msg == text) return true;
    return false;
}

TEST(WinapiWin32, SecondInstanceEndsAtOnceWithStatusZero) {
    // Alone, the program reads its command line and rejects the option.
    testutil::WinProcess first(MERVANE_EXE, {"-unbekannt"});
    EXPECT_EQ(first.wait(60s), 2u);

    ASSERT_TRUE(acquireSingleInstance());
    testutil::WinProcess second(MERVANE_EXE, {"-unbekannt"});
    EXPECT_EQ(second.wait(60s), 0u);
    EXPECT_EQ(second.err(), "");
}

TEST(WinapiWin32, ForegroundWindowTitleAndProgram) {
    const std::wstring title = L"Pr\u00fcfung \u2014 \u65e5\u672c \U0001F600";
    ColourWindow window(title, RGB(0, 0, 255), {10, 10, 210, 110});
    WindowInfo info;
    EXPECT_TRUE(waitFor([&] { return (info = win32Screen().activeWindow()).title == toUtf8(title); }, 10s)) << info.title;
    EXPECT_EQ(info.processName, moduleFileName());
}

// The toolkit's window is the recorder's own: it asks to be left out of
// captures, is listed for black where the system did not take that, and is
// never the window in front. A window of another class of this process is
// none of that.
TEST(WinapiWin32, OwnWindowIsKeptOutOfCapturesAndNeverInFront) {
    ColourWindow other(L"Notizen", RGB(200, 50, 50), {10, 10, 110, 60});
    auto window = ui::Window::open("Mervane", 300, 200);
    ASSERT_TRUE(window) << window.error().msg;
    HWND own = FindWindowW(L"SDL_app", L"Mervane");
    ASSERT_TRUE(own);
    DWORD affinity = WDA_MONITOR;
    ASSERT_TRUE(GetWindowDisplayAffinity(own, &affinity));
    std::printf("display affinity of the own window: %#lx\n", affinity);

    auto listed = win32Screen().windows();
    ASSERT_TRUE(listed);
    auto find = [&](const std::string& title) {
        auto it = std::ranges::find(*listed, title, &DesktopWindow::title);
        return it == listed->end() ? nullptr : &*it;
    };
    ASSERT_TRUE(find("Mervane") && find("Notizen"));
    EXPECT_EQ(find("Mervane")->ownWindow, affinity != WDA_EXCLUDEFROMCAPTURE);
    EXPECT_FALSE(find("Notizen")->ownWindow);

    SetForegroundWindow(own);
    ASSERT_TRUE(waitFor([&] { return GetForegroundWindow() == own; }, 10s));
    WindowInfo front = win32Screen().activeWindow();
    EXPECT_EQ(front.title, "");
    EXPECT_EQ(front.processName, "");
}

TEST(WinapiWin32, IdleTimeRestartsWithInput) {
    ColourWindow window(L"idle", RGB(0, 0, 0), {0, 0, 50, 50});
    std::this_thread::sleep_for(600ms);
    EXPECT_GE(win32Screen().idleMs(), 500u);
    INPUT move{};
    move.type = INPUT_MOUSE;
    move.mi.dx = 5;
    move.mi.dy = 5;
    move.mi.dwFlags = MOUSEEVENTF_MOVE;
    SendInput(1, &move, sizeof move);
    EXPECT_LT(win32Screen().idleMs(), 400u);
}

TEST(WinapiWin32, HotkeyPressSignalsOnceAndIsDroppedWhilePending) {
    ColourWindow window(L"hotkey", RGB(0, 0, 0), {0, 0, 50, 50});
    Chan<Signal> hotkeyCh;
    startHotkeyListener(hotkeyCh);
    ASSERT_TRUE(waitFor([] { return logHas("Hotkey Ctrl+Shift+R registriert"); }, 10s));

    testutil::pressKeys({VK_CONTROL, VK_SHIFT, 'R'});
    EXPECT_TRUE(waitFor([&] { return hotkeyCh.tryRecv().has_value(); }, 10s));

    testutil::pressKeys({VK_CONTROL, VK_SHIFT, 'R'});
    testutil::pressKeys({VK_CONTROL, VK_SHIFT, 'R'});
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(hotkeyCh.tryRecv());
    EXPECT_FALSE(hotkeyCh.tryRecv());  // the second press found the queue full

    testutil::pressKeys({VK_SHIFT, 'R'});  // without Ctrl: not the hotkey
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(hotkeyCh.tryRecv());
}

TEST(WinapiWin32, HotkeyTakenByAnotherThreadIsLogged) {
    ASSERT_TRUE(RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_SHIFT, 'R'));
    Chan<Signal> hotkeyCh;
    startHotkeyListener(hotkeyCh);
    EXPECT_TRUE(waitFor([] { return logHas("Hotkey Ctrl+Shift+R konnte nicht registriert werden"); }, 10s));
    UnregisterHotKey(nullptr, 1);
}

TEST(WinapiWin32, DisplaysAndGdiCaptureOfAKnownWindow) {
    ASSERT_EQ(win32Screen().displayCount(), 1);
    auto bounds = win32Screen().displayBounds(0);
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(bounds->height, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_FALSE(win32Screen().displayBounds(1));

    ColourWindow window(L"capture", RGB(10, 200, 30), {100, 50, 300, 150});
    const ScreenRect rect{90, 40, 40, 30};  // the window's top-left corner and what lies around it
    auto pixelAt = [](const ImageView& v, int x, int y) {
        const std::uint8_t* p = v.row(y) + x * 4;
        return std::array<int, 3>{p[2], p[1], p[0]};  // BGRA
    };
    ASSERT_TRUE(waitFor(
        [&] {
            auto frame = win32Screen().capture(0, rect);
            return frame && pixelAt(*frame, 20, 20) == std::array<int, 3>{10, 200, 30};
        },
        10s));
    // The same slot again: the reused section gives the same picture.
    auto frame = win32Screen().capture(0, rect);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 40);
    EXPECT_EQ(frame->height, 30);
    EXPECT_EQ(frame->order, PixelOrder::BGRA);
    EXPECT_EQ(pixelAt(*frame, 10, 10), (std::array<int, 3>{10, 200, 30}));
    EXPECT_NE(pixelAt(*frame, 5, 5), (std::array<int, 3>{10, 200, 30}));  // outside the window
}

TEST(WinapiWin32, CaptureErrorNamesTheFailedStep) {
    auto frame = win32Screen().capture(3, ScreenRect{0, 0, 0, 10});
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().msg, "CreateCompatibleBitmap failed");
}

// The manifest embedded in the program, as the loader's activation context
// reads it.
TEST(WinapiWin32, ManifestAsTheActivationContextReportsIt) {
    const std::wstring exe = toWide(MERVANE_EXE);
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = exe.c_str();
    request.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
    HANDLE context = CreateActCtxW(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE);

    DWORD index = 1;
    SIZE_T size = 0;
    QueryActCtxW(0, context, &index, AssemblyDetailedInformationInActivationContext, nullptr, 0, &size);
    std::vector<char> buffer(size);
    ASSERT_TRUE(QueryActCtxW(0, context, &index, AssemblyDetailedInformationInActivationContext, buffer.data(), size,
                             &size));
    auto* assembly = reinterpret_cast<ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(buffer.data());
    // The encoded identity starts with the bare name: mervane,type="win32",...
    EXPECT_TRUE(std::wstring(assembly->lpAssemblyEncodedAssemblyIdentity).starts_with(L"mervane,"))
        << toUtf8(assembly->lpAssemblyEncodedAssemblyIdentity);

    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION runLevel{};
    ASSERT_TRUE(QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &runLevel, sizeof runLevel,
                             nullptr));
    EXPECT_EQ(runLevel.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);

    // Windows 10 compatibility and the common controls version 6.
    std::vector<char> compat(4096);
    ASSERT_TRUE(QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, compat.data(),
                             compat.size(), nullptr));
    // Newer systems add MaxVersionTested to each element, which moves them;
    // the GUID is looked for in the whole answer.
    const GUID win10 = {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
    const char* win10Bytes = reinterpret_cast<const char*>(&win10);
    EXPECT_NE(std::search(compat.begin(), compat.end(), win10Bytes, win10Bytes + sizeof win10), compat.end());

    index = 2;
    QueryActCtxW(0, context, &index, AssemblyDetailedInformationInActivationContext, nullptr, 0, &size);
    buffer.assign(size, 0);
    ASSERT_TRUE(QueryActCtxW(0, context, &index, AssemblyDetailedInformationInActivationContext, buffer.data(), size,
                             &size));
    assembly = reinterpret_cast<ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(buffer.data());
    const std::wstring controls = assembly->lpAssemblyEncodedAssemblyIdentity;
    EXPECT_NE(controls.find(L"Microsoft.Windows.Common-Controls"), std::wstring::npos) << toUtf8(controls);
    // The version the loader bound, at least the 6.0.0.0 asked for.
    EXPECT_NE(controls.find(L"version=\"6."), std::wstring::npos) << toUtf8(controls);
    ReleaseActCtx(context);
}

}  // namespace
