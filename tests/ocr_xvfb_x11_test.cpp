// Recognition of a desktop the X server shows: the drawn screen goes through
// a private Xvfb and the real X11 capture, then the store's JPEG, as the
// recorder takes it.
#include <gtest/gtest.h>

#include <set>

#include "ocr/engine.h"
#include "os/linux/screenbackend_linux.h"
#include "support/textscreens.h"
#include "support/xclient_x11.h"
#include "support/xvfb_x11.h"

namespace {

TEST(OcrXvfb, ReadsTheWordsOfACapturedDesktop) {
    auto server = XvfbServer::start(desktopWidth, desktopHeight);
    ASSERT_TRUE(server) << server.error().msg;
    server->exportDisplay();
    XTestClient client(server->display());
    ASSERT_TRUE(client.ok());
    DrawnScreen screen = drawDesktop({});
    client.showPicture(screen.rgba.pixels.data(), desktopWidth, desktopHeight);

    std::unique_ptr<Screen> x11 = makeX11Backend();
    auto frame = x11->capture(0, {0, 0, desktopWidth, desktopHeight});
    ASSERT_TRUE(frame) << frame.error().msg;
    Image captured(frame->width, frame->height);
    for (int y = 0; y < frame->height; ++y)
        std::copy(frame->row(y), frame->row(y) + frame->width * 4, captured.row(y));
    captured.order = frame->order;

    auto engine = TextEngine::create({"deu", "eng"});
    ASSERT_TRUE(engine) << engine.error().msg;
    auto words = (*engine)->readWords(storedGrey(captured), {});
    ASSERT_TRUE(words) << words.error().msg;
    std::set<std::string> read;
    for (const ScreenWord& w : *words) read.insert(comparable(w.text));
    std::vector<ExpectedWord> expected = wordsOf(screen);
    std::string missed;
    for (const ExpectedWord& w : expected)
        if (!read.contains(w.text)) missed += w.text + " ";
    EXPECT_LE(std::count(missed.begin(), missed.end(), ' '), std::ptrdiff_t(expected.size() / 50)) << missed;
}

}  // namespace
