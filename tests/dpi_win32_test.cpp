// Scaled displays on Windows: the program declares per-monitor DPI awareness,
// captures in physical pixels and draws its window at the monitor's scale.
// The scaled runs start this test program again at LogPixels 144 (Wine reads
// the DPI when a process starts) and compare with a run at 96.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <thread>

#include "base/win32/win32text.h"
#include "os/screen.h"
#include "support/process_win32.h"
#include "support/testutil.h"
#include "ui/widgets.h"
#include "ui/window.h"

namespace {

using namespace std::chrono_literals;
using testutil::waitFor;

const wchar_t* const probeTitle = L"DPI-Probe";
constexpr float probeWidthDp = 400, probeHeightDp = 200;

std::string manifestOf(const std::string& exe) {
    HMODULE module = LoadLibraryExW(toWide(exe).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return "";
    std::string text;
    if (HRSRC res = FindResourceW(module, CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST)) {
        const char* data = static_cast<const char*>(LockResource(LoadResource(module, res)));
        text.assign(data, SizeofResource(module, res));
    }
    FreeLibrary(module);
    return text;
}

TEST(DpiWin32, ManifestDeclaresPerMonitorV2WithTheOlderEntryBesideIt) {
    const std::string manifest = manifestOf(MERVANE_EXE);
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(manifest.find(R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>)"),
              std::string::npos);
    EXPECT_NE(manifest.find(R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>)"),
              std::string::npos);
    // What the program had before stays.
    for (const char* kept : {"activeCodePage", "asInvoker", "Microsoft.Windows.Common-Controls", "supportedOS"})
        EXPECT_NE(manifest.find(kept), std::string::npos) << kept;
}

TEST(DpiWin32, TheProgramRunsPerMonitorAware) {
    testutil::TempDir work;
    testutil::WinProcess program(MERVANE_EXE, {}, work.path().string());
    HWND tray = nullptr;
    ASSERT_TRUE(waitFor([&] { return (tray = testutil::findWindowOf(program.id(), L"MervaneTrayWindow")); }, 30s))
        << program.err();
    EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(tray)), DPI_AWARENESS_PER_MONITOR_AWARE);
}

// Sets the system DPI for processes started while it lives.
class SystemDpi {
public:
    explicit SystemDpi(DWORD dpi) {
        DWORD size = sizeof previous_;
        had_ = RegGetValueW(HKEY_CURRENT_USER, key, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &previous_, &size) ==
               ERROR_SUCCESS;
        RegSetKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
    }
    ~SystemDpi() {
        if (had_)
            RegSetKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels", REG_DWORD, &previous_, sizeof previous_);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels");
    }
    SystemDpi(const SystemDpi&) = delete;
    SystemDpi& operator=(const SystemDpi&) = delete;

private:
    static constexpr const wchar_t* key = L"Control Panel\\Desktop";
    DWORD previous_ = 0;
    bool had_ = false;
};

struct ProbeResult {
    int dpi = 0;
    int windowWidth = 0;  // the window's white client area in the captured screen
    int inkHeight = 0;    // the drawn letters
};

std::string ownExe() {
    wchar_t path[MAX_PATH];
    return toUtf8(std::wstring_view(path, GetModuleFileNameW(nullptr, path, MAX_PATH)));
}

std::optional<ProbeResult> runProbe(DWORD dpi) {
    SystemDpi system(dpi);
    testutil::WinProcess probe(ownExe(), {"--gtest_filter=DpiProbeWin32.*", "--gtest_also_run_disabled_tests"});
    const auto status = probe.wait(120s);
    const std::string out = probe.out();
    EXPECT_EQ(status, 0u) << out << probe.err();
    const auto at = out.find("dpi-probe ");
    if (at == std::string::npos) return std::nullopt;
    ProbeResult r;
    std::istringstream(out.substr(at + 10)) >> r.dpi >> r.windowWidth >> r.inkHeight;
    return r;
}

TEST(DpiWin32, At144DpiTheScreenIsCapturedWholeAndTheWindowDrawnAtOneAndAHalf) {
    const auto normal = runProbe(96);
    const auto scaled = runProbe(144);
    ASSERT_TRUE(normal && scaled);
    EXPECT_EQ(normal->dpi, 96);
    EXPECT_EQ(scaled->dpi, 144);
    EXPECT_EQ(normal->windowWidth, int(probeWidthDp));
    EXPECT_EQ(scaled->windowWidth, int(probeWidthDp * 1.5f));
    ASSERT_GT(normal->inkHeight, 0);
    EXPECT_NEAR(float(scaled->inkHeight) / float(normal->inkHeight), 1.5f, 0.12f)
        << normal->inkHeight << " " << scaled->inkHeight;
}

// The extent of the pixels of `frame` in `box` that pass `test`, along x or y.
struct Extent {
    int from = -1, to = -1;
    int size() const { return from < 0 ? 0 : to - from + 1; }
    void add(int v) {
        if (from < 0 || v < from) from = v;
        if (v > to) to = v;
    }
};

int luminance(const ImageView& frame, int x, int y) {
    const std::uint8_t* p = frame.row(y) + x * 4;
    return (p[0] + p[1] + p[2]) / 3;
}

// Runs in the started copy only, a process that declares no DPI awareness:
// the screen back-end must give physical pixels on its own.
TEST(DpiProbeWin32, DISABLED_ReportsTheCapturedWindow) {
    auto screen = makeScreen(".");
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    auto bounds = screen->displayBounds(0);
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->width, int(mode.dmPelsWidth));
    EXPECT_EQ(bounds->height, int(mode.dmPelsHeight));

    // The window's thread aware, as mervane.exe's manifest makes the whole
    // program ("PerMonitorV2, PerMonitor": Wine 8 knows the second).
    ASSERT_TRUE(SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
                SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE));
    auto window = ui::Window::open(toUtf8(probeTitle), probeWidthDp, probeHeightDp);
    ASSERT_TRUE(window) << window.error().msg;

    Extent white, ink;
    std::jthread measure([&] {
        HWND w = nullptr;
        waitFor([&] { return (w = FindWindowW(nullptr, probeTitle)) != nullptr; }, 30s);
        std::this_thread::sleep_for(1500ms);  // a few frames drawn
        if (auto frame = screen->capture(0, *bounds)) {
            Extent whiteRows;
            for (int y = 0; y < frame->height; ++y)
                for (int x = 0; x < frame->width; ++x) {
                    const int l = luminance(*frame, x, y);
                    if (l == 255) white.add(x), whiteRows.add(y);
                }
            for (int y = whiteRows.from; y >= 0 && y <= whiteRows.to; ++y)
                for (int x = white.from; x <= white.to; ++x)
                    if (luminance(*frame, x, y) < 128) ink.add(y);
        }
        PostMessageW(w, WM_CLOSE, 0, 0);
    });
    (*window)->run([](ui::Context& ctx) { ui::label(ctx, ui::LabelStyle{.sizeSp = 24}, "HHHH"); }, {});
    measure.join();
    std::printf("dpi-probe %u %d %d\n", GetDpiForSystem(), white.size(), ink.size());
}

}  // namespace
