// Start-up failures of mervane.exe on Windows: with no standard error (started
// from the desktop) they show in a message box; redirected, they go there.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/win32/win32text.h"
#include "support/process_win32.h"
#include "support/testutil.h"

namespace {

using namespace std::chrono_literals;
using testutil::waitFor;

// The static text of a message box has this control id.
constexpr int messageTextId = 0xFFFF;

struct BoxCase {
    const char* name;
    std::vector<std::string> args;
    std::string expectedStart;
    DWORD status;
};

std::string boxText(HWND box) {
    wchar_t text[4096] = {};
    GetDlgItemTextW(box, messageTextId, text, static_cast<int>(std::size(text)));
    return toUtf8(text);
}

std::string windowTitle(HWND w) {
    wchar_t title[256] = {};
    GetWindowTextW(w, title, static_cast<int>(std::size(title)));
    return toUtf8(title);
}

class StartupReportWin32 : public testing::Test {
protected:
    void SetUp() override { testutil::writeFile(work_.path() / "bad.yaml", "interval_seconds: [1\n"); }
    std::string badConfig() const { return (work_.path() / "bad.yaml").string(); }
    testutil::TempDir work_;
};

TEST_F(StartupReportWin32, WithoutStandardStreamsTheTextShowsInAMessageBox) {
    const BoxCase cases[] = {
        {"bad configuration", {"-config", badConfig()}, "config laden: ", 1},
        {"unknown option", {"-nonsense"}, "unbekannte Option: -nonsense", 2},
        {"usage", {"-h"}, "Aufruf: mervane", 0},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::WinProcess program(MERVANE_EXE, c.args, work_.path().string(), testutil::Streams::none);
        // The dialog exists a moment before it holds its texts.
        HWND box = nullptr;
        ASSERT_TRUE(waitFor([&] {
            box = testutil::findWindowOf(program.id(), L"#32770");
            return box && windowTitle(box) == "Mervane" && !boxText(box).empty();
        }, 30s));
        const std::string text = boxText(box);
        EXPECT_EQ(text.rfind(c.expectedStart, 0), 0u) << text;
        if (c.status == 1) {
            EXPECT_EQ(text.find('\n'), std::string::npos) << text;  // the one line
        }
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(program.wait(30s), c.status);
    }
}

TEST_F(StartupReportWin32, RedirectedStandardErrorGetsTheLineAndNoBoxAppears) {
    testutil::WinProcess program(MERVANE_EXE, {"-config", badConfig()}, work_.path().string());
    // A box would keep the process waiting for a click.
    EXPECT_EQ(program.wait(30s), 1u);
    EXPECT_EQ(testutil::findWindowOf(program.id(), L"#32770"), nullptr);
    const std::string err = program.err();
    EXPECT_EQ(err.rfind("config laden: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

}  // namespace
