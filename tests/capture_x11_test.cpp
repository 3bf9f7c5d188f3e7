// The real X11 back-end and the real capture loop against a private Xvfb
// with two declared monitors, openbox, and windows of known colours.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "app/capture.h"
#include "base/connectlock.h"
#include "core/db.h"
#include "core/logview.h"
#include "os/linux/screenbackend_linux.h"
#include "os/x11/compoundtext_x11.h"
#include "support/testutil.h"
#include "support/xvfb_x11.h"

namespace {

// The X11 back-end; every instance shares the process's one connection.
Screen& x11() {
    static const std::unique_ptr<Screen> screen = makeX11Backend();
    return *screen;
}

using namespace std::chrono_literals;

constexpr std::uint32_t leftColour = 0xC83232, rightColour = 0x3264C8, markerColour = 0x32C832;
const std::string windowTitle = "Pr\xC3\xBC" "fung \xE2\x80\x93 Aufnahme \xE2\x9C\x93";

struct Point {
    int x, y;
    std::uint32_t colour;
};
// Screen points far from where openbox may put the managed window.
const Point samples[] = {{350, 80, leftColour}, {150, 450, markerColour}, {600, 300, rightColour}};

// The test's own X client: plain coloured windows and one managed window
// with a title and this process as owner.
class TestClient {
public:
    explicit TestClient(const std::string& display) : conn_(xcb_connect(display.c_str(), nullptr)) {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    }
    ~TestClient() { xcb_disconnect(conn_); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool ok() const { return xcb_connection_has_error(conn_) == 0; }

    // An unmanaged window painted by the server in one colour.
    void paintArea(int x, int y, int w, int h, std::uint32_t colour) {
        createWindow(x, y, w, h, colour, true);
        sync();
    }

    xcb_window_t openManagedWindow() {
        xcb_window_t window = createWindow(0, 0, 40, 30, 0x808080, false);
        setTitle(window, windowTitle);
        std::uint32_t pid = static_cast<std::uint32_t>(getpid());
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        setText(window, "WM_CLIENT_MACHINE", "STRING", host);  // the process id is one of this machine
        xcb_map_window(conn_, window);
        sync();
        return window;
    }

    void setTitle(xcb_window_t window, const std::string& title) { setText(window, "_NET_WM_NAME", "UTF8_STRING", title); }

    // A text property of type `type` holding `bytes` as they are.
    void setText(xcb_window_t window, const char* name, const char* type, const std::string& bytes) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, atom(name), atom(type), 8,
                            static_cast<std::uint32_t>(bytes.size()), bytes.data());
        sync();
    }

    void deleteProperty(xcb_window_t window, const char* name) {
        xcb_delete_property(conn_, window, atom(name));
        sync();
    }

    bool isActive(xcb_window_t window) {
        auto* reply = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, screen_->root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
            nullptr);
        bool active = reply && xcb_get_property_value_length(reply) == 4 &&
                      *static_cast<xcb_window_t*>(xcb_get_property_value(reply)) == window;
        std::free(reply);
        return active;
    }

private:
    xcb_window_t createWindow(int x, int y, int w, int h, std::uint32_t colour, bool unmanaged) {
        xcb_window_t window = xcb_generate_id(conn_);
        std::uint32_t values[] = {colour, unmanaged ? 1u : 0u};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window, screen_->root, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        if (unmanaged) xcb_map_window(conn_, window);
        return window;
    }

    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return a;
    }

    // A round trip: every earlier request has been carried out.
    void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

    xcb_connection_t* conn_;
    xcb_screen_t* screen_;
};

std::uint32_t colourAt(const ImageView& img, int x, int y) {
    const std::uint8_t* px = img.row(y) + static_cast<std::size_t>(x) * 4;
    bool rgba = img.order == PixelOrder::RGBA;
    std::uint32_t r = px[rgba ? 0 : 2], g = px[1], b = px[rgba ? 2 : 0];
    return r << 16 | g << 8 | b;
}

void expectColourNear(std::uint32_t actual, std::uint32_t expected, int tolerance) {
    for (int shift : {16, 8, 0}) {
        int a = static_cast<int>(actual >> shift & 0xFF), e = static_cast<int>(expected >> shift & 0xFF);
        EXPECT_NEAR(a, e, tolerance) << std::hex << actual << " vs " << expected;
    }
}

class CaptureX11 : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = XvfbServer::start(800, 600);
        ASSERT_TRUE(started) << started.error().msg;
        server = std::move(*started);
        ASSERT_TRUE(server->run({"xrandr", "--setmonitor", "left", "400/100x600/100+0+0", "screen"}));
        ASSERT_TRUE(server->run({"xrandr", "--setmonitor", "right", "400/100x600/100+400+0", "none"}));
        ASSERT_TRUE(server->startWindowManager());
        server->exportDisplay();
        client.emplace(server->display());
        ASSERT_TRUE(client->ok());
        client->paintArea(0, 0, 400, 600, leftColour);
        client->paintArea(400, 0, 400, 600, rightColour);
        client->paintArea(100, 400, 100, 100, markerColour);
        window = client->openManagedWindow();
        // The window manager may not manage the new window yet when the first
        // request arrives: ask again until it is the active one.
        ASSERT_TRUE(testutil::waitFor(
            [&] {
                if (client->isActive(window)) return true;
                (void)server->run({"xdotool", "windowactivate", std::to_string(window)});
                return client->isActive(window);
            },
            20s));
    }

    std::optional<XvfbServer> server;
    std::optional<TestClient> client;
    xcb_window_t window = 0;
};

}  // namespace

TEST_F(CaptureX11, MonitorsCaptureAndWindowContext) {
    ASSERT_EQ(x11().displayCount(), 2);
    auto left = x11().displayBounds(0), right = x11().displayBounds(1);
    ASSERT_TRUE(left && right);
    EXPECT_EQ(std::tie(left->x, left->y, left->width, left->height), std::make_tuple(0, 0, 400, 600));
    EXPECT_EQ(std::tie(right->x, right->y, right->width, right->height), std::make_tuple(400, 0, 400, 600));
    EXPECT_FALSE(x11().displayBounds(2));

    auto leftFrame = x11().capture(0, *left);
    ASSERT_TRUE(leftFrame) << leftFrame.error().msg;
    EXPECT_EQ(colourAt(*leftFrame, 350, 80), leftColour);
    EXPECT_EQ(colourAt(*leftFrame, 150, 450), markerColour);
    const std::uint8_t* firstBuffer = leftFrame->pixels;
    auto rightFrame = x11().capture(1, *right);
    ASSERT_TRUE(rightFrame);
    EXPECT_EQ(colourAt(*rightFrame, 200, 300), rightColour);
    EXPECT_EQ(colourAt(*leftFrame, 350, 80), leftColour);  // slot 0 untouched by slot 1
    EXPECT_EQ(x11().capture(0, *left)->pixels, firstBuffer);  // the buffer is reused
    EXPECT_FALSE(x11().capture(0, {700, 0, 400, 600}));      // reaches past the screen

    WindowInfo info = x11().activeWindow();
    EXPECT_EQ(info.title, windowTitle);
    EXPECT_EQ(info.processName, "mervane_tests");
    client->setTitle(window, std::string(600, 'x'));
    EXPECT_EQ(x11().activeWindow().title, std::string(511, 'x'));

    std::this_thread::sleep_for(300ms);
    std::uint32_t idleBefore = x11().idleMs();
    EXPECT_GE(idleBefore, 250u);
    ASSERT_TRUE(server->run({"xdotool", "mousemove", "5", "5"}));
    EXPECT_LT(x11().idleMs(), idleBefore);
}

TEST_F(CaptureX11, LostServerGivesErrorsAndIsReconnected) {
    ASSERT_EQ(x11().displayCount(), 2);
    std::string display = server->display();
    client.reset();
    server->stop();
    EXPECT_EQ(x11().displayCount(), 0);
    auto lost = x11().capture(0, {0, 0, 400, 600});
    ASSERT_FALSE(lost);
    EXPECT_FALSE(lost.error().msg.empty());
    WindowInfo info = x11().activeWindow();
    EXPECT_TRUE(info.title.empty() && info.processName.empty());
    EXPECT_EQ(x11().idleMs(), 0u);

    auto again = XvfbServer::start(640, 480, display);
    ASSERT_TRUE(again) << again.error().msg;
    EXPECT_EQ(x11().displayCount(), 1);
    auto frame = x11().capture(0, {0, 0, 640, 480});
    ASSERT_TRUE(frame) << frame.error().msg;
    EXPECT_EQ(frame->width, 640);
}

TEST_F(CaptureX11, RecorderStoresWhatIsOnScreen) {
    testutil::TempDir dir;
    ASSERT_TRUE(openDB(dir.path().string()));
    logClear();
    Chan<Signal> pauseCh, quitCh;
    Chan<Config> configCh;
    Config cfg = everyFrameConfig();
    cfg.StitchMonitors = false;
    std::thread loop([&] { EXPECT_TRUE(recorder(pauseCh, quitCh, configCh, nullptr, cfg)); });
    auto rowCount = [] { return dbList().value_or(std::vector<DBScreenshot>{}).size(); };
    bool perMonitor = testutil::waitFor([&] { return rowCount() >= 2; }, 20s);
    Config stitched = cfg;
    stitched.StitchMonitors = true;
    configCh.send(stitched);
    std::size_t before = rowCount();
    bool joined = testutil::waitFor([&] { return rowCount() > before; }, 20s);
    quitCh.send({});
    loop.join();
    std::string log;
    for (const auto& e : logEntriesSnapshot()) log += e.msg + "\n";
    ASSERT_TRUE(perMonitor && joined) << log;

    auto rows = dbList();
    ASSERT_TRUE(rows);
    const DBScreenshot& first = rows->front();
    const DBScreenshot& last = rows->back();
    EXPECT_EQ(std::tie(first.MonitorCount, first.Width, first.Height), std::make_tuple(std::int64_t{1}, std::int64_t{400}, std::int64_t{600}));
    EXPECT_EQ(std::tie(last.MonitorCount, last.Width, last.Height), std::make_tuple(std::int64_t{2}, std::int64_t{800}, std::int64_t{600}));
    EXPECT_EQ(last.WindowTitle, windowTitle);
    EXPECT_EQ(last.ProcessName, "mervane_tests");

    auto jpeg = dbLoadJPEG(last.ID);
    ASSERT_TRUE(jpeg);
    auto image = decodeJpeg(*jpeg);
    ASSERT_TRUE(image);
    for (const Point& p : samples) expectColourNear(colourAt(image->view(), p.x, p.y), p.colour, 12);
    auto firstImage = decodeJpeg(*dbLoadJPEG(first.ID));
    ASSERT_TRUE(firstImage);
    expectColourNear(colourAt(firstImage->view(), 150, 450), markerColour, 12);
    closeDB();
}

TEST_F(CaptureX11, LegacyTitlesAreDecodedByType) {
    client->deleteProperty(window, "_NET_WM_NAME");
    struct Case {
        const char* type;
        std::string bytes, title;
    };
    const Case cases[] = {
        {"STRING", "Gr\xFC\xDF" "e \xA9", "Gr\xC3\xBC\xC3\x9F" "e \xC2\xA9"},
        // As Xlib encodes "Fenster \u20AC \u6F22\u5B57 \u2713" (xterm -T does the same).
        {"COMPOUND_TEXT", "Fenster \x1B-b\xA4 \x1B$(B4A;z\x1B(B \x1B%G\xE2\x9C\x93\x1B%@",
         "Fenster \xE2\x82\xAC \xE6\xBC\xA2\xE5\xAD\x97 \xE2\x9C\x93"},
        {"UTF8_STRING", "Fenster \xE2\x82\xAC", "Fenster \xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        client->setText(window, "WM_NAME", c.type, c.bytes);
        EXPECT_EQ(x11().activeWindow().title, c.title) << c.type;
    }
    client->setTitle(window, windowTitle);  // _NET_WM_NAME comes first
    EXPECT_EQ(x11().activeWindow().title, windowTitle);
}

TEST(CompoundText, DecodesTheDesignatedSets) {
    const std::string replacement = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xE9 a\tb", "caf\xC3\xA9 a\tb"},  // Latin-1 on the right half until designated
        {"\x1B-F\xC5\xEB\xEB\xE7\xED\xE9\xEA\xDC \x1B-L\xBA\xD8\xE0\xD8\xDB\xDB\xD8\xE6\xD0",
         "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC "
         "\xD0\x9A\xD0\xB8\xD1\x80\xD0\xB8\xD0\xBB\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0"},
        {"\x1B$(AWV\x1B(B!", "\xE5\xAD\x97!"},                   // GB 2312 on the left half
        {"\x1B$)C\xC7\xD1\xB1\xDB", "\xED\x95\x9C\xEA\xB8\x80"},  // KS C 5601 on the right half
        {"\x1B)I\xB6\xC5", "\xEF\xBD\xB6\xEF\xBE\x85"},          // half-width katakana
        {"\x1B%/1\x80\x8Ciso8859-15\x02\xA4x", "\xE2\x82\xAC" "x"},  // extended segments
        {"\x1B%/2\x80\x89" "big5-0\x02\xA4\xA4", "\xE4\xB8\xAD"},
        {"\x9B" "2]abc\x9B]", "abc"},                                 // direction marks carry no text
        {"\x1B$(D\x30\x21\x1B(B.", replacement + replacement + "."},       // a set without a table
        {"\x1B%/1\x80\x86nope\x02\xA4", replacement},
        {"\x1B$(A\x7E\x7E", replacement + replacement},               // not a GB 2312 character
        {"\x1B%G\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},           // an unended UTF-8 segment
        {"\x1B", ""}, {"\x1B%/1\x80", ""}, {"\x1B$(", ""},            // cut short
    };
    for (const auto& [bytes, utf8] : cases) EXPECT_EQ(compoundTextToUtf8(bytes), utf8) << quotedText(bytes);
}

TEST(CaptureX11Plain, CapturesWithoutSharedMemory) {
    auto server = XvfbServer::start(320, 240, "", {"-extension", "MIT-SHM"});
    ASSERT_TRUE(server) << server.error().msg;
    server->exportDisplay();
    TestClient client(server->display());
    ASSERT_TRUE(client.ok());
    client.paintArea(0, 0, 320, 240, rightColour);
    ASSERT_EQ(x11().displayCount(), 1);
    auto frame = x11().capture(0, {0, 0, 320, 240});
    ASSERT_TRUE(frame) << frame.error().msg;
    EXPECT_EQ(colourAt(*frame, 319, 239), rightColour);
    EXPECT_FALSE(x11().capture(0, {300, 0, 320, 240}));
}

TEST(CaptureX11Plain, CapturesWhenSharedMemoryCannotBeAttached) {
    // A server in its own IPC namespace advertises MIT-SHM but cannot see
    // our segments, like a remote server or one in another container.
    auto server = XvfbServer::start(320, 240, "", {}, {"unshare", "--ipc", "--user", "--map-root-user"});
    ASSERT_TRUE(server) << server.error().msg;
    server->exportDisplay();
    TestClient client(server->display());
    ASSERT_TRUE(client.ok());
    client.paintArea(0, 0, 320, 240, leftColour);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto frame = x11().capture(0, {0, 0, 320, 240});
        ASSERT_TRUE(frame) << frame.error().msg;
        EXPECT_EQ(colourAt(*frame, 160, 120), leftColour);
    }
}

TEST(CaptureX11Plain, ConnectsUnderTheProcessWideLock) {
    auto server = XvfbServer::start(320, 240);
    ASSERT_TRUE(server) << server.error().msg;
    server->exportDisplay();
    std::future<int> count;
    {
        std::lock_guard connecting(displayConnectMutex());
        count = std::async(std::launch::async, [] { return x11().displayCount(); });
        EXPECT_EQ(count.wait_for(300ms), std::future_status::timeout);
    }
    EXPECT_EQ(count.get(), 1);
}
