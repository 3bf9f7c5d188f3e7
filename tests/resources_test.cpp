#include <gtest/gtest.h>

#include <filesystem>

#include "core/icon.h"
#include "support/testutil.h"

// The program icon that the Windows resources embed is the tray's red disc.
TEST(Resources, ProgramIconIsTheActiveTrayIcon) {
    const std::string ico = testutil::readFile(std::filesystem::path(MERVANE_SOURCE_DIR) / "resources" / "mervane.ico");
    EXPECT_EQ(ico, std::string(iconActive.begin(), iconActive.end()));
}
