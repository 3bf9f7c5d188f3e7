// The window listing of the X11 back-end against a private Xvfb, with and
// without a window manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <thread>

#include "app/capture.h"
#include "core/db.h"
#include "core/logview.h"
#include "os/linux/screenbackend_linux.h"
#include "support/testutil.h"
#include "support/xclient_x11.h"
#include "support/xvfb_x11.h"

namespace {

// The X11 back-end; every instance shares the process's one connection.
Screen& x11() {
    static const std::unique_ptr<Screen> screen = makeX11Backend();
    return *screen;
}

using namespace std::chrono_literals;

const std::string privateTitle = "Bank \xE2\x80\x94 Mozilla Firefox (Privater Modus)";

const DesktopWindow* findTitle(const std::vector<DesktopWindow>& windows, const std::string& title) {
    auto it = std::ranges::find(windows, title, &DesktopWindow::title);
    return it == windows.end() ? nullptr : &*it;
}

bool contains(const ScreenRect& outer, const ScreenRect& inner) {
    return outer.x <= inner.x && outer.y <= inner.y && outer.x + outer.width >= inner.x + inner.width &&
           outer.y + outer.height >= inner.y + inner.height;
}

// A private Xvfb, with openbox when asked, and the test's own X client.
class WindowListX11 : public ::testing::Test {
protected:
    void startDesktop(int width, int height, bool windowManager) {
        auto started = XvfbServer::start(width, height);
        ASSERT_TRUE(started) << started.error().msg;
        server = std::move(*started);
        if (windowManager) {
            ASSERT_TRUE(server->startWindowManager());
        }
        server->exportDisplay();
        client.emplace(server->display());
        ASSERT_TRUE(client->ok());
    }
    // Waits until the listing shows `count` windows; gives the last list.
    std::vector<DesktopWindow> waitForWindows(std::size_t count) {
        std::vector<DesktopWindow> windows;
        EXPECT_TRUE(testutil::waitFor(
            [&] {
                auto listed = x11().windows();
                if (listed) windows = std::move(*listed);
                return listed && windows.size() == count;
            },
            20s));
        return windows;
    }
    void TearDown() override { unsetenv("DISPLAY"); }

    std::optional<XvfbServer> server;
    std::optional<XTestClient> client;
};

}  // namespace

TEST_F(WindowListX11, ListsViewableManagedWindowsWithFrameTitleAndProgram) {
    startDesktop(640, 480, true);
    client->openManagedWindow(40, 50, 200, 100, 0xC83232, "Notizen");
    client->openManagedWindow(300, 200, 150, 120, 0x3264C8, privateTitle);
    // Unmapped once the window manager shows it: no longer viewable. (Before
    // that, an unmap would come before the manager maps the window at all.)
    xcb_window_t hidden = client->openManagedWindow(100, 300, 80, 80, 0x32C832, "Versteckt");
    ASSERT_EQ(waitForWindows(3).size(), 3u);
    client->unmap(hidden);

    std::vector<DesktopWindow> windows = waitForWindows(2);
    ASSERT_EQ(windows.size(), 2u);
    ASSERT_TRUE(findTitle(windows, privateTitle) && findTitle(windows, "Notizen"));
    // Bottom to top: the window opened last is on top.
    EXPECT_EQ(windows.back().title, privateTitle);
    for (const auto& w : windows) {
        EXPECT_EQ(w.processName, "mervane_tests");
        // The frame with its title bar is part of the window.
        EXPECT_GT(w.bounds.height, w.title == privateTitle ? 120 : 100);
    }
    const DesktopWindow* notes = findTitle(windows, "Notizen");
    EXPECT_TRUE(contains(notes->bounds, {60, 80, 160, 60})) << notes->bounds.x << "," << notes->bounds.y;
}

// A window shown through ssh -X carries the process id of its own machine:
// read here, it would name an unrelated local program.
TEST_F(WindowListX11, TheProcessIdCountsOnlyOnThisMachineElseTheClassNamesTheProgram) {
    startDesktop(640, 480, true);
    client->openManagedWindow(10, 10, 100, 80, 0xC83232, "Lokal");
    xcb_window_t unnamed = client->openManagedWindow(150, 10, 100, 80, 0x32C832, "Ohne Rechner");
    client->setOrigin(unnamed, "", std::string("nurinstanz\0", 11));
    xcb_window_t remote = client->openManagedWindow(300, 10, 100, 80, 0x3264C8, "Entfernt");
    client->setOrigin(remote, "anderswo.invalid", std::string("remote\0RemoteApp\0", 17));

    const auto windows = waitForWindows(3);
    ASSERT_EQ(windows.size(), 3u);
    const std::pair<const char*, const char*> expected[] = {
        {"Lokal", "mervane_tests"}, {"Ohne Rechner", "nurinstanz"}, {"Entfernt", "RemoteApp"}};
    for (const auto& [title, program] : expected) {
        const DesktopWindow* w = findTitle(windows, title);
        ASSERT_TRUE(w) << title;
        EXPECT_EQ(w->processName, program) << title;
    }
    ASSERT_TRUE(testutil::waitFor([&] { return client->isActive(remote); }, 10s));
    EXPECT_EQ(x11().activeWindow().processName, "RemoteApp");
}

TEST_F(WindowListX11, WithoutWindowManagerListsTheRootsMappedChildren) {
    startDesktop(320, 240, false);
    client->openManagedWindow(10, 20, 30, 40, 0xFFFFFF, "Eins");
    client->unmap(client->openManagedWindow(0, 0, 5, 5, 0, "Weg"));
    auto windows = x11().windows();
    ASSERT_TRUE(windows) << windows.error().msg;
    ASSERT_EQ(windows->size(), 1u);
    const DesktopWindow& w = windows->front();
    EXPECT_EQ(w.title, "Eins");
    EXPECT_EQ(std::tie(w.bounds.x, w.bounds.y, w.bounds.width, w.bounds.height), std::make_tuple(10, 20, 30, 40));

    // A server that went away gives an error, not an empty list.
    client.reset();
    server->stop();
    EXPECT_FALSE(x11().windows());
}

// A window's frame is found once; a window put into another frame (a window
// manager starting late, say) is found in the new one, not left at its place
// inside it.
TEST_F(WindowListX11, AWindowMovedIntoAnotherFrameIsFoundThere) {
    startDesktop(640, 480, false);
    xcb_window_t window = client->openManagedWindow(10, 20, 100, 50, 0xFFFFFF, "Eins");
    client->announceClients({window});
    auto bounds = [&]() -> std::optional<ScreenRect> {
        auto listed = x11().windows();
        if (!listed || listed->size() != 1) return std::nullopt;
        return listed->front().bounds;
    };
    auto at = [](const std::optional<ScreenRect>& r) {
        return r ? std::make_tuple(r->x, r->y, r->width, r->height) : std::make_tuple(-1, -1, -1, -1);
    };
    EXPECT_EQ(at(bounds()), std::make_tuple(10, 20, 100, 50));

    xcb_window_t frame = client->paintArea(200, 100, 120, 80, 0x808080);
    client->reparent(window, frame, 10, 20);
    EXPECT_TRUE(testutil::waitFor([&] { return at(bounds()) == std::make_tuple(200, 100, 120, 80); }, 5s));
}

TEST_F(WindowListX11, RecorderBlacksOutThePrivateWindowOnly) {
    startDesktop(640, 480, true);
    client->openManagedWindow(40, 50, 200, 120, 0xC83232, "Notizen");
    client->openManagedWindow(320, 200, 200, 120, 0x3264C8, privateTitle);
    ASSERT_EQ(waitForWindows(2).size(), 2u);

    testutil::TempDir dir;
    ASSERT_TRUE(openDB(dir.path().string()));
    Chan<Signal> pauseCh, quitCh;
    Chan<Config> configCh;
    Config cfg = everyFrameConfig();
    std::thread loop([&] { EXPECT_TRUE(recorder(pauseCh, quitCh, configCh, nullptr, cfg)); });
    bool stored = testutil::waitFor([] { return !dbList().value_or(std::vector<DBScreenshot>{}).empty(); }, 20s);
    quitCh.send({});
    loop.join();
    ASSERT_TRUE(stored);

    auto rows = dbList();
    ASSERT_TRUE(rows);
    auto image = decodeJpeg(*dbLoadJPEG(rows->front().ID));
    ASSERT_TRUE(image);
    auto rgb = [&](int x, int y) {
        const std::uint8_t* px = image->row(y) + static_cast<std::size_t>(x) * 4;
        return std::array<int, 3>{px[0], px[1], px[2]};
    };
    // The centres of both windows, whatever frame openbox draws around them.
    auto notes = rgb(140, 110), hidden = rgb(420, 260);
    EXPECT_NEAR(notes[0], 0xC8, 12);
    EXPECT_NEAR(notes[2], 0x32, 12);
    for (int channel : hidden) EXPECT_LT(channel, 12);
    closeDB();
}
