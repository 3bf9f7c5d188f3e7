// Checks the Debian package that the package_build test built and unpacked:
// its files, menu and autostart entries, icons and dependencies, and the
// installed launcher with the program it starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "support/testutil.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testutil::TempDir;

namespace {

const fs::path packageDir = MERVANE_PACKAGE_DIR;
const fs::path root = packageDir / "root";
const fs::path installedLauncher = root / "usr/bin/mervane-launcher";
const fs::path menuEntry = root / "usr/share/applications/mervane.desktop";
const fs::path autostartTemplate = root / "usr/share/mervane/mervane-autostart.desktop";
const fs::path shellExtension = root / "usr/share/gnome-shell/extensions/mervane@mervane.org";
const std::vector<std::string> shellExtensionFiles{"metadata.json", "extension.js", "windowlist.js", "topbar.js",
                                                   "stylesheet.css"};
const int iconSizes[] = {16, 32, 48, 128, 256};

fs::path iconFile(int size) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    return root / "usr/share/icons/hicolor" / dir / "apps/mervane.png";
}

fs::path packageFile() {
    for (const auto& entry : fs::directory_iterator(packageDir))
        if (entry.path().extension() == ".deb") return entry.path();
    return {};
}

testutil::ProcessResult runTool(const std::string& exe, std::vector<std::string> args) {
    return testutil::runProcess(exe, {std::move(args), {}, {}});
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

template <typename Range, typename Value>
bool contains(const Range& range, const Value& value) {
    return std::ranges::find(range, value) != std::ranges::end(range);
}

bool hasLine(const std::string& text, const std::string& line) { return contains(lines(text), line); }

// The package names of a Depends field ("a (>= 1), b | c" gives a, b, c).
std::vector<std::string> dependencyNames(const std::string& depends) {
    std::vector<std::string> names;
    std::string name;
    bool inName = true;
    for (char c : depends + ",") {
        if (c == ',' || c == '|') {
            if (!name.empty()) names.push_back(name);
            name.clear();
            inName = true;
        } else if (c == ' ' || c == '(' || c == ':') {
            inName = inName && name.empty();
        } else if (inName) {
            name += c;
        }
    }
    return names;
}

class Package : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_directory(root)) << "run the package_build test first (ctest does that by itself)";
        deb = packageFile();
        ASSERT_FALSE(deb.empty());
    }
    fs::path deb;
};

}  // namespace

TEST_F(Package, HoldsExactlyProgramLauncherEntriesIconsAndShellExtensionOwnedByRoot) {
    std::set<std::string> expected{"usr/bin/mervane", "usr/bin/mervane-ocr", "usr/bin/mervane-launcher",
                                   "usr/share/applications/mervane.desktop",
                                   "usr/share/mervane/mervane-autostart.desktop"};
    for (int size : iconSizes) expected.insert(fs::relative(iconFile(size), root).string());
    for (const std::string& file : shellExtensionFiles)
        expected.insert(fs::relative(shellExtension / file, root).string());

    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            EXPECT_EQ(testutil::fileMode(entry.path()), 0755u) << path;
            continue;
        }
        files.insert(path);
        const unsigned mode = path.starts_with("usr/bin/") ? 0755u : 0644u;
        EXPECT_EQ(testutil::fileMode(entry.path()), mode) << path;
    }
    EXPECT_EQ(files, expected);

    auto listing = runTool("/usr/bin/dpkg-deb", {"--contents", deb.string()});
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    for (const auto& line : lines(listing.out)) EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
}

TEST_F(Package, MenuAndAutostartEntriesAreValidAndStartTheLauncher) {
    for (const auto& entry : {menuEntry, autostartTemplate}) {
        auto validation = runTool("/usr/bin/desktop-file-validate", {entry.string()});
        EXPECT_EQ(validation.exitCode, 0) << entry;
        EXPECT_EQ(validation.out + validation.err, "") << entry;
        const std::string text = testutil::readFile(entry);
        for (const char* line : {"Type=Application", "Name=Mervane", "Exec=mervane-launcher", "Icon=mervane"})
            EXPECT_TRUE(hasLine(text, line)) << entry << " lacks " << line;
        for (const char* key : {"Comment=", "Comment[de]="}) {
            EXPECT_TRUE(std::ranges::any_of(lines(text), [&](const auto& l) { return l.starts_with(key); }))
                << entry << " lacks " << key;
        }
    }
    EXPECT_TRUE(hasLine(testutil::readFile(menuEntry), "Categories=Utility;"));
    EXPECT_TRUE(hasLine(testutil::readFile(autostartTemplate), "NoDisplay=true"));
}

// The shell loads an extension only from the folder named after its uuid,
// and only for the shell versions it declares.
TEST_F(Package, ShellExtensionIsNamedAfterItsUuidAndDeclaresTheShellsItRunsOn) {
    const std::string metadata = testutil::readFile(shellExtension / "metadata.json");
    EXPECT_NE(metadata.find("\"uuid\": \"" + shellExtension.filename().string() + "\""), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("\"shell-version\": [\"43\", \"44\"]"), std::string::npos) << metadata;
}

TEST_F(Package, IconsAreTheRedDiscOnTheDarkSquareInEveryThemeSize) {
    for (int size : iconSizes) {
        int width = 0, height = 0, channels = 0;
        std::unique_ptr<unsigned char, decltype(&stbi_image_free)> pixels(
            stbi_load(iconFile(size).c_str(), &width, &height, &channels, 4), &stbi_image_free);
        ASSERT_TRUE(pixels) << iconFile(size);
        EXPECT_EQ(width, size);
        EXPECT_EQ(height, size);
        auto pixel = [&](int x, int y) {
            const unsigned char* p = pixels.get() + (std::size_t(y) * width + x) * 4;
            return std::vector<int>{p[0], p[1], p[2], p[3]};
        };
        EXPECT_EQ(pixel(size / 2, size / 2), (std::vector<int>{220, 50, 50, 255})) << size;
        EXPECT_EQ(pixel(0, 0), (std::vector<int>{40, 40, 40, 255})) << size;
        EXPECT_EQ(pixel(size - 1, size - 1), (std::vector<int>{40, 40, 40, 255})) << size;
    }
}

TEST_F(Package, DependsOnRuntimePackagesOnly) {
    auto fields = runTool("/usr/bin/dpkg-deb", {"--field", deb.string(), "Package", "Architecture", "Depends"});
    ASSERT_EQ(fields.exitCode, 0) << fields.err;
    auto arch = runTool("/usr/bin/dpkg", {"--print-architecture"});
    EXPECT_TRUE(hasLine(fields.out, "Package: mervane")) << fields.out;
    EXPECT_TRUE(hasLine(fields.out, "Architecture: " + lines(arch.out).at(0))) << fields.out;

    const auto all = lines(fields.out);
    const auto dependsLine = std::ranges::find_if(all, [](const auto& l) { return l.starts_with("Depends: "); });
    ASSERT_NE(dependsLine, all.end()) << fields.out;
    const auto names = dependencyNames(dependsLine->substr(9));
    for (const char* needed : {"libc6", "libsqlite3-0", "libsdl2-2.0-0", "libturbojpeg0", "fonts-dejavu-core",
                               "libtesseract5", "tesseract-ocr-deu", "tesseract-ocr-eng"})
        EXPECT_TRUE(contains(names, std::string(needed))) << needed << " missing in " << *dependsLine;
    for (const auto& name : names) {
        EXPECT_FALSE(name.ends_with("-dev")) << *dependsLine;
        for (const char* buildOnly : {"gcc", "g++", "cmake", "dpkg-dev", "googletest", "libgtest", "libbenchmark"})
            EXPECT_FALSE(name.starts_with(buildOnly)) << *dependsLine;
    }
}

namespace {

// Runs the unpacked launcher with its own home folder, runtime folder (for
// the single-instance lock) and a working folder that must stay untouched.
class Launcher : public Package {
protected:
    testutil::ProcessOptions options(std::vector<std::string> args) const {
        return {std::move(args), workDir.path(), env, unsetEnv};
    }
    testutil::ProcessResult run(std::vector<std::string> args) const {
        return testutil::runProcess(installedLauncher.string(), options(std::move(args)));
    }
    std::unique_ptr<testutil::ChildProcess> start(const fs::path& logFile) const {
        auto child = std::make_unique<testutil::ChildProcess>(installedLauncher.string(), options({}));
        EXPECT_TRUE(testutil::waitFor([&] { return fs::exists(logFile); }, 30s)) << child->stderrSoFar();
        return child;
    }
    static void stop(testutil::ChildProcess& child) {
        child.sendSignal(SIGTERM);
        auto ended = child.wait(30s);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->exitCode, 0) << ended->err;
    }
    void setEnv(const std::string& name, std::optional<std::string> value) {
        std::erase_if(env, [&](const auto& var) { return var.first == name; });
        std::erase(unsetEnv, name);
        if (value) {
            env.emplace_back(name, *value);
        } else {
            unsetEnv.push_back(name);
        }
    }

    TempDir home, runtime, workDir;
    std::vector<std::pair<std::string, std::string>> env{{"HOME", home.path().string()},
                                                         {"XDG_RUNTIME_DIR", runtime.path().string()}};
    std::vector<std::string> unsetEnv{"XDG_DATA_HOME", "XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY",
                                      "DBUS_SESSION_BUS_ADDRESS"};
};

}  // namespace

TEST_F(Launcher, RunsTheProgramInAPrivateFolderChosenByTheXdgRules) {
    const std::pair<std::optional<std::string>, fs::path> cases[] = {
        {std::nullopt, home.path() / ".local/share/mervane"},
        {(home.path() / "data").string(), home.path() / "data/mervane"},
        {"", home.path() / ".local/share/mervane"},
        {"relative/data", home.path() / ".local/share/mervane"},
    };
    for (const auto& [xdgDataHome, dataDir] : cases) {
        SCOPED_TRACE(xdgDataHome.value_or("(unset)"));
        fs::remove_all(home.path() / ".local");
        setEnv("XDG_DATA_HOME", xdgDataHome);
        auto program = start(dataDir / "screenshots/mervane.log");
        EXPECT_EQ(testutil::fileMode(dataDir), 0700u);
        EXPECT_TRUE(fs::exists(dataDir / "screenshots/recorder.db"));
        // The settings form saves config.yaml into the working folder.
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(program->pid()) + "/cwd"), fs::canonical(dataDir));
        stop(*program);
        EXPECT_TRUE(fs::is_empty(workDir.path()));
    }
}

TEST_F(Launcher, ProgramReadsItsConfigThereAndASecondLaunchIsRefused) {
    const fs::path dataDir = home.path() / ".local/share/mervane";
    fs::create_directories(dataDir);
    testutil::writeFile(dataDir / "config.yaml", "output_dir: store\n");
    auto first = start(dataDir / "store/mervane.log");
    EXPECT_TRUE(fs::exists(dataDir / "store/recorder.db"));
    EXPECT_FALSE(fs::exists(dataDir / "screenshots"));

    auto second = run({});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.err, "");
    EXPECT_FALSE(first->wait(100ms)) << "the first instance must keep running";
    stop(*first);
}

TEST_F(Launcher, DataFolderThatCannotBeMadeStopsBeforeTheProgramRuns) {
    testutil::writeFile(home.path() / "occupied", "a file where the data folder's parent should be");
    setEnv("XDG_DATA_HOME", (home.path() / "occupied").string());
    auto r = run({});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err, "");
    EXPECT_TRUE(fs::is_empty(workDir.path()));
    EXPECT_TRUE(fs::is_empty(runtime.path())) << "the program must not have started";
}

TEST_F(Launcher, AutostartOnAndOffWriteAndRemoveTheEntryIdempotently) {
    const std::pair<std::optional<std::string>, fs::path> cases[] = {
        {std::nullopt, home.path() / ".config/autostart/mervane.desktop"},
        {(home.path() / "conf").string(), home.path() / "conf/autostart/mervane.desktop"},
        {"relative/conf", home.path() / ".config/autostart/mervane.desktop"},
    };
    const std::string expected = testutil::readFile(autostartTemplate);
    for (const auto& [xdgConfigHome, entry] : cases) {
        SCOPED_TRACE(xdgConfigHome.value_or("(unset)"));
        setEnv("XDG_CONFIG_HOME", xdgConfigHome);
        for (int round = 0; round < 2; ++round) {
            auto on = run({"--autostart", "on"});
            EXPECT_EQ(on.exitCode, 0) << on.err;
            EXPECT_EQ(testutil::readFile(entry), expected);
            EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1)
                << "nothing but the entry is left in the autostart folder";
        }
        for (int round = 0; round < 2; ++round) {
            auto off = run({"--autostart", "off"});
            EXPECT_EQ(off.exitCode, 0) << off.err;
            EXPECT_FALSE(fs::exists(entry));
        }
    }
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--autostart"}, {"--autostart", "maybe"}, {"--autostart", "on", "extra"}}) {
        auto r = run(bad);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("Aufruf: mervane-launcher"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(home.path() / ".config/autostart/mervane.desktop"));
    EXPECT_TRUE(fs::is_empty(runtime.path()));
}
