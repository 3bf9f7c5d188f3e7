// The real main window on a private Xvfb with openbox: opened from the
// tray's entry point, switched by later requests, closed and opened again;
// the gallery in it.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "app/capture.h"
#include "app/tray.h"
#include "core/db.h"
#include "core/imaging.h"
#include "support/testutil.h"
#include "support/xclient_x11.h"
#include "support/xvfb_x11.h"
#include "ui_harness.h"
#include "views/mainwindow.h"

// SDL's video start-up opens a D-Bus connection (screen saver, input
// methods) that libdbus keeps for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using namespace std::chrono_literals;

// The test's own connection: window lookup, pixels and the close request
// the window manager sends when the user closes a window.
class XClient {
public:
    explicit XClient(const std::string& display) : conn_(xcb_connect(display.c_str(), nullptr)) {}
    ~XClient() { xcb_disconnect(conn_); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // 0xRRGGBB of one pixel of `win`, or nothing when it cannot be read.
    std::optional<std::uint32_t> pixel(xcb_window_t win, int x, int y) {
        auto* reply = xcb_get_image_reply(
            conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, win, std::int16_t(x), std::int16_t(y), 1, 1, ~0u),
            nullptr);
        if (!reply) return std::nullopt;
        std::uint32_t v = 0;
        std::memcpy(&v, xcb_get_image_data(reply), 4);
        std::free(reply);
        return v & 0xFFFFFF;
    }

    void requestClose(xcb_window_t win) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = win;
        ev.type = atom("WM_PROTOCOLS");
        ev.data.data32[0] = atom("WM_DELETE_WINDOW");
        ev.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(conn_, 0, win, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        xcb_flush(conn_);
    }

    // Publishes the part of the screen that panels leave free, as the
    // window manager does for the panels it knows.
    void setWorkArea(std::vector<std::uint32_t> xywh) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, root(), atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 32,
                            std::uint32_t(xywh.size()), xywh.data());
        xcb_flush(conn_);
    }

    // The first values of a CARDINAL property of `win` (the root when 0).
    std::vector<std::uint32_t> cardinals(xcb_window_t win, const char* name) {
        if (!win) win = root();
        auto* r = xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, win, atom(name), XCB_ATOM_CARDINAL, 0, 16),
                                         nullptr);
        std::vector<std::uint32_t> out;
        if (r) {
            const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
            out.assign(v, v + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
        return out;
    }

    // Top-left corner of the frame the window manager put around `win`.
    std::optional<std::pair<int, int>> frameCorner(xcb_window_t win) {
        auto* r = xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, win, root(), 0, 0), nullptr);
        const auto extents = cardinals(win, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
        if (!r || extents.size() != 4) {
            std::free(r);
            return std::nullopt;
        }
        std::pair<int, int> corner{r->dst_x - int(extents[0]), r->dst_y - int(extents[2])};
        std::free(r);
        return corner;
    }

private:
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root; }
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }
    xcb_connection_t* conn_;
};

// Ids of the windows titled "Mervane".
std::vector<xcb_window_t> mainWindows(const XvfbServer& x) {
    auto r = testutil::runProcess("/usr/bin/xdotool", {.args = {"search", "--name", "^Mervane$"}, .cwd = {},
                                                       .env = {{"DISPLAY", x.display()}}},
                                  10s);
    std::vector<xcb_window_t> ids;
    std::istringstream in(r.out);
    for (unsigned long id; in >> id;) ids.push_back(xcb_window_t(id));
    return ids;
}

// Window pixels of the shell at scale 1 (no Xft.dpi on the test server).
constexpr int entryTop = 42, entryHeight = 44;
int entryMiddle(int index) { return entryTop + entryHeight * index + entryHeight / 2; }
constexpr int pauseButtonX = 20, pauseButtonY = 760 - 12 - 10;

class MainWindowX11 : public ::testing::Test {
protected:
    void SetUp() override {
        auto server = XvfbServer::start(1600, 1000);
        ASSERT_TRUE(server) << server.error().msg;
        x = std::make_unique<XvfbServer>(std::move(*server));
        ASSERT_TRUE(x->startWindowManager());
        x->exportDisplay();
        client = std::make_unique<XClient>(x->display());
        pauseCh.endReceiver();
    }
    void TearDown() override { pauseCh.reopen(); }

    xcb_window_t waitForOneWindow() {
        std::vector<xcb_window_t> ids;
        EXPECT_TRUE(testutil::waitFor([&] { return !(ids = mainWindows(*x)).empty(); }, 20s));
        EXPECT_EQ(ids.size(), 1u);
        return ids.empty() ? 0 : ids.front();
    }
    // Waits for the colour; reports the last colour seen when it does not come.
    bool showsColour(xcb_window_t win, int px, int py, std::uint32_t rgb) {
        std::optional<std::uint32_t> seen;
        bool ok = testutil::waitFor([&] { return (seen = client->pixel(win, px, py)) == rgb; }, 10s);
        if (!ok) ADD_FAILURE() << std::hex << "at " << px << "," << py << " wanted " << rgb << " saw " << seen.value_or(0xdeadbeef);
        return ok;
    }
    bool activeEntryIs(xcb_window_t win, int index) { return showsColour(win, 1, entryMiddle(index), 0x64a0ff); }

    std::unique_ptr<XvfbServer> x;
    std::unique_ptr<XClient> client;
};

TEST_F(MainWindowX11, OneWindowTakesRequestsAsViewsAndOpensAgainAfterClose) {
    openMainWindow(viewLogs);
    // Arrives while the first window is still being built: a view, not a window.
    openMainWindow(viewGallery);
    xcb_window_t win = waitForOneWindow();
    ASSERT_NE(win, 0u);
    EXPECT_TRUE(activeEntryIs(win, 0));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(mainWindows(*x).size(), 1u);

    // "Logs..." from the tray while open: the open window switches.
    openMainWindow(viewLogs);
    EXPECT_TRUE(activeEntryIs(win, 4));

    // Pausing from the tray redraws the record control at once.
    EXPECT_TRUE(showsColour(win, pauseButtonX, pauseButtonY, 0x963c3c));
    togglePause();
    EXPECT_TRUE(showsColour(win, pauseButtonX, pauseButtonY, 0x327846));
    togglePause();
    EXPECT_TRUE(showsColour(win, pauseButtonX, pauseButtonY, 0x963c3c));

    client->requestClose(win);
    EXPECT_TRUE(testutil::waitFor([&] { return mainWindows(*x).empty(); }, 10s));

    openMainWindow(viewStats);
    xcb_window_t again = waitForOneWindow();
    ASSERT_NE(again, 0u);
    EXPECT_TRUE(activeEntryIs(again, 1));
    client->requestClose(again);
    EXPECT_TRUE(testutil::waitFor([&] { return mainWindows(*x).empty(); }, 10s));
}

TEST_F(MainWindowX11, OpensCentredInTheAreaPanelsLeaveFree) {
    // A 200 px panel at the top leaves room for the 760 px window with 20 px
    // above and below, where centring on the whole screen would put its top
    // at 120, under the panel.
    const std::vector<std::uint32_t> area{0, 200, 1600, 800};
    client->setWorkArea(area);
    ASSERT_TRUE(testutil::waitFor([&] { return client->cardinals(0, "_NET_WORKAREA") == area; }, 10s));
    openMainWindow(viewLogs);
    xcb_window_t win = waitForOneWindow();
    ASSERT_NE(win, 0u);
    std::optional<std::pair<int, int>> corner;
    ASSERT_TRUE(testutil::waitFor([&] { return (corner = client->frameCorner(win)).has_value(); }, 10s));
    EXPECT_EQ(*corner, (std::pair<int, int>{200, 220}));
    client->requestClose(win);
    EXPECT_TRUE(testutil::waitFor([&] { return mainWindows(*x).empty(); }, 10s));
}

}  // namespace

namespace {

using namespace ui;

// A stored screenshot of one colour, 400 x 300.
void storeSolid(std::int64_t session, TimePoint t, std::uint32_t rgb) {
    ::Image img(400, 300);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = std::uint8_t(rgb >> 16);
        img.pixels[i + 1] = std::uint8_t(rgb >> 8);
        img.pixels[i + 2] = std::uint8_t(rgb);
    }
    JpegEncoder enc;
    auto jpeg = enc.encode(img.view(), 95);
    ASSERT_TRUE(jpeg);
    ASSERT_TRUE(dbInsert(session, t, "Fenster", "prog", 1, 400, 300, *jpeg));
}

bool near(std::uint32_t a, std::uint32_t b) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 12) return false;
    return true;
}

TEST_F(MainWindowX11, GalleryShowsTheNewestStepsWithKeysAndPlays) {
    testutil::TempDir dir;
    ASSERT_TRUE(openDB(dir.path().string()));
    auto session = dbNewSession("2024-03-05_14-07-09");
    ASSERT_TRUE(session);
    const std::uint32_t colours[] = {0xc81e1e, 0x1ec81e, 0x1e1ec8};
    for (int i = 0; i < 3; ++i) storeSolid(*session, testutil::localTime(2024, 3, 5, 9, i, 0), colours[i]);

    // Where the image area and the play button lie, from the same layout
    // without a display (the test server has scale 1). The GUI library's
    // current context is global: this one is gone before the window draws.
    RectF area, play;
    {
        mainWindowState layout;
        layout.gallery = newGalleryState();
        UiHarness h{{1200, 760}};
        const Theme theme;
        h.frame([&](Context& ctx) { drawMainWindow(theme, layout, ctx); });
        for (const HitArea& a : h.gui->resolved().hits)
            if (a.target == &layout.gallery.imgAreaTag) area = a.rect;
        const Drawn* playText = h.text("  Play  ");
        ASSERT_TRUE(playText);
        play = playText->rect;
    }
    const int cx = int((area.x0 + area.x1) / 2), cy = int((area.y0 + area.y1) / 2);

    openMainWindow(viewGallery);
    xcb_window_t win = waitForOneWindow();
    ASSERT_NE(win, 0u);
    auto shows = [&](std::uint32_t rgb) {
        return testutil::waitFor([&] { return near(client->pixel(win, cx, cy).value_or(0), rgb); }, 10s);
    };
    EXPECT_TRUE(shows(colours[2]));  // the newest

    const std::string id = std::to_string(win);
    ASSERT_TRUE(x->run({"xdotool", "windowactivate", "--sync", id}));
    ASSERT_TRUE(x->run({"xdotool", "mousemove", "--window", id, std::to_string(cx), std::to_string(cy), "click", "1"}));
    ASSERT_TRUE(x->run({"xdotool", "key", "Left"}));
    EXPECT_TRUE(shows(colours[1]));
    ASSERT_TRUE(x->run({"xdotool", "key", "Right", "Right"}));
    EXPECT_TRUE(shows(colours[0]));

    // The slide show changes the image on its own, twice a second.
    ASSERT_TRUE(x->run({"xdotool", "mousemove", "--window", id, std::to_string(int(play.x0) + 5),
                        std::to_string(int(play.y0) + 5), "click", "1", "mousemove", "--window", id, "5", "5"}));
    EXPECT_TRUE(shows(colours[1]));
    EXPECT_TRUE(shows(colours[2]));

    client->requestClose(win);
    EXPECT_TRUE(testutil::waitFor([&] { return mainWindows(*x).empty(); }, 10s));
    closeDB();
}

// The recorder never stores its own window, with no exclusion set: the
// window is black in the stored frame, another window of the same process
// (the test's, of another class) is not, and the row names no window in
// front while ours is there.
TEST_F(MainWindowX11, RecordedFramesShowTheWindowBlackAndNotAsTheOneInFront) {
    ASSERT_TRUE(x->run({"xsetroot", "-solid", "#808080"}));  // a grey desktop, to see where the black ends
    XTestClient other(x->display());
    other.openManagedWindow(20, 20, 150, 80, 0xC83232, "Notizen");
    openMainWindow(viewLogs);
    xcb_window_t win = waitForOneWindow();
    ASSERT_NE(win, 0u);
    ASSERT_TRUE(x->run({"xdotool", "windowactivate", "--sync", std::to_string(win)}));
    std::optional<std::pair<int, int>> corner;
    ASSERT_TRUE(testutil::waitFor([&] { return (corner = client->frameCorner(win)).has_value(); }, 10s));
    const auto [left, top] = *corner;
    const int centreX = 600, centreY = 380;  // of the 1200 x 760 window
    ASSERT_TRUE(testutil::waitFor([&] { return client->pixel(win, centreX, centreY).value_or(0) != 0; }, 10s));

    testutil::TempDir dir;
    ASSERT_TRUE(openDB(dir.path().string()));
    Chan<Signal> pause, quit;
    Chan<Config> configs;
    Config cfg = everyFrameConfig();
    cfg.ExcludePrivateWindows = false;
    std::thread loop([&] { EXPECT_TRUE(recorder(pause, quit, configs, nullptr, cfg)); });
    bool stored = testutil::waitFor([] { return !dbList().value_or(std::vector<DBScreenshot>{}).empty(); }, 20s);
    quit.send({});
    loop.join();
    ASSERT_TRUE(stored);

    const DBScreenshot row = dbList()->front();
    EXPECT_EQ(row.WindowTitle, "");
    EXPECT_EQ(row.ProcessName, "");
    auto image = decodeJpeg(*dbLoadJPEG(row.ID));
    ASSERT_TRUE(image);
    auto grey = [&](int px, int py) {
        const std::uint8_t* p = image->row(py) + static_cast<std::size_t>(px) * 4;
        return (p[0] + p[1] + p[2]) / 3;
    };
    // Its title bar and its content; the desktop beside it and the other
    // window show.
    EXPECT_LT(grey(left + 30, top + 4), 10);
    EXPECT_LT(grey(left + centreX, top + centreY + 20), 10);
    EXPECT_NEAR(grey(left - 8, top + 300), 0x80, 12);
    EXPECT_NEAR(grey(left + 1200 + 16, top + 300), 0x80, 12);
    EXPECT_GT(grey(95, 70), 40);
    client->requestClose(win);
    EXPECT_TRUE(testutil::waitFor([&] { return mainWindows(*x).empty(); }, 10s));
    closeDB();
}

// The open window follows the store: "  >  " from the newest reaches a
// screenshot stored after the window opened, and one deleted meanwhile is
// stepped over.
TEST_F(MainWindowX11, GalleryFollowsNewAndDeletedScreenshots) {
    testutil::TempDir dir;
    ASSERT_TRUE(openDB(dir.path().string()));
    auto session = dbNewSession("2024-03-05_14-07-09");
    ASSERT_TRUE(session);
    const std::uint32_t colours[] = {0xc81e1e, 0x1ec81e, 0x1e1ec8, 0xc8c81e};
    for (int i = 0; i < 3; ++i) storeSolid(*session, testutil::localTime(2024, 3, 5, 9, i, 0), colours[i]);
    openMainWindow(viewGallery);
    xcb_window_t win = waitForOneWindow();
    ASSERT_NE(win, 0u);
    const int cx = 600, cy = 380;  // inside the image area
    auto showsWithin = [&](std::uint32_t rgb, std::chrono::milliseconds wait) {
        return testutil::waitFor([&] { return near(client->pixel(win, cx, cy).value_or(0), rgb); }, wait);
    };
    ASSERT_TRUE(showsWithin(colours[2], 10s));
    const std::string id = std::to_string(win);
    ASSERT_TRUE(x->run({"xdotool", "windowactivate", "--sync", id}));
    ASSERT_TRUE(x->run({"xdotool", "mousemove", "--window", id, std::to_string(cx), std::to_string(cy), "click", "1"}));

    storeSolid(*session, testutil::localTime(2024, 3, 5, 9, 3, 0), colours[3]);
    // Until the listing has it, "Right" wraps to the first and "Left" comes
    // back, to the new one once the listing has it.
    EXPECT_TRUE(testutil::waitFor(
        [&] {
            if (!x->run({"xdotool", "key", "Right"})) return false;
            if (showsWithin(colours[3], 500ms)) return true;
            (void)x->run({"xdotool", "key", "Left"});
            return showsWithin(colours[3], 500ms);
        },
        10s));

    const std::int64_t first = unixMillis(testutil::localTime(2024, 3, 5, 9, 0, 0));
    ASSERT_TRUE(dbDeleteRange(first, first));
    ASSERT_TRUE(x->run({"xdotool", "key", "Right"}));  // wraps to the first, which is gone
    EXPECT_TRUE(showsWithin(colours[1], 10s));

    client->requestClose(win);
    EXPECT_TRUE(testutil::waitFor([&] { return mainWindows(*x).empty(); }, 10s));
    closeDB();
}

}  // namespace
