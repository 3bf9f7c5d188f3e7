// The program behind a Wayland application id, from desktop entries in
// private data folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "os/linux/desktopentry_linux.h"
#include "support/sessionbus_linux.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

TEST(ProgramOfAppId, ReadsTheFirstEntryFoundAndFallsBackToTheId) {
    testutil::TempDir home, system;
    ScopedEnv dataHome("XDG_DATA_HOME", home.path().c_str());
    ScopedEnv dataDirs("XDG_DATA_DIRS", system.path().c_str());
    auto entry = [](const testutil::TempDir& dir, const std::string& id, const std::string& text) {
        fs::create_directories(dir.path() / "applications");
        testutil::writeFile(dir.path() / "applications" / (id + ".desktop"), text);
    };
    entry(system, "plain", "[Desktop Entry]\nName=Plain\nExec=/usr/bin/plain-editor --new %F\n");
    entry(system, "spaced", "[Desktop Entry]\nExecutable=no\nExec[de]=falsch\nExec = spaced-tool\n");
    entry(system, "quoted", "[Desktop Entry]\nExec=\"/opt/My \\\"Tools\\\"/run me\" %u\n");
    entry(system, "action", "[Desktop Entry]\nName=A\n[Desktop Action new]\nExec=action-tool\n");
    entry(system, "shadowed", "[Desktop Entry]\nExec=system-tool\n");
    entry(home, "shadowed", "[Desktop Entry]\nExec=user-tool\n");
    entry(home, "noexec", "[Desktop Entry]\nName=Nothing to run\n");
    entry(system, "noexec", "[Desktop Entry]\nExec=hidden-tool\n");
    entry(system, "envonly", "[Desktop Entry]\nExec=env A=1\n");

    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain-editor"},     {"spaced", "spaced-tool"},  {"quoted", "run me"},
        {"action", "action"},          {"shadowed", "user-tool"},  {"noexec", "noexec"},
        {"envonly", "envonly"},        {"missing", "missing"},     {"../applications/plain", "../applications/plain"},
        {"", ""},
    };
    for (const auto& [appId, program] : cases) EXPECT_EQ(programOfAppId(appId), program) << appId;
}
