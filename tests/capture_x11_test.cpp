#include <gtest/gtest.h>

#include "support/xvfb.h"

TEST(CaptureX11, XvfbWithWindowManagerAndTwoMonitors) {
    auto server = XvfbServer::start(640, 480);
    ASSERT_TRUE(server) << server.error().msg;
    ASSERT_TRUE(server->startWindowManager());
    EXPECT_TRUE(server->run({"xrandr", "--setmonitor", "left", "320/100x480/100+0+0", "screen"}));
}
