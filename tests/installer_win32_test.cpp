// mervane-setup.exe under Wine: a silent per-user installation, the
// installed program keeping its files in %LOCALAPPDATA%\mervane, and the
// uninstaller, which keeps the screen history unless asked to delete it.
// It installs into this Wine prefix's user folders and removes what it made.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cwchar>
#include <optional>
#include <vector>

#include "base/win32/win32text.h"
#include "support/process_win32.h"
#include "support/storedshots.h"
#include "support/testutil.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::waitFor;

const wchar_t* const uninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\mervane";
const wchar_t* const runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

fs::path knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    fs::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) folder = path;
    CoTaskMemFree(path);
    return folder;
}

std::optional<std::string> userValue(const wchar_t* key, const wchar_t* name) {
    wchar_t value[1024];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return toUtf8(value);
}

// A text of the version resource of `file`, in its first translation.
std::string versionText(const std::string& file, const std::string& name) {
    const std::wstring path = toWide(file);
    std::vector<char> info(GetFileVersionInfoSizeW(path.c_str(), nullptr));
    if (info.empty() || !GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data())) return "";
    struct Translation {
        WORD language, codePage;
    }* translation = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &size) ||
        size < sizeof *translation)
        return "";
    wchar_t key[128];
    swprintf(key, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->codePage,
             toWide(name).c_str());
    wchar_t* value = nullptr;
    if (!VerQueryValueW(info.data(), key, reinterpret_cast<void**>(&value), &size) || !value) return "";
    return toUtf8(value);
}

TEST(InstallerVersionWin32, ProgramAndInstallerNameVersionAndPublisher) {
    for (const char* file : {MERVANE_EXE, MERVANE_SETUP_EXE}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(versionText(file, "ProductName"), "Mervane");
        EXPECT_EQ(versionText(file, "ProductVersion"), MERVANE_VERSION);
        EXPECT_EQ(versionText(file, "CompanyName"), MERVANE_PUBLISHER);
    }
}

class InstallerWin32 : public testing::Test {
protected:
    void SetUp() override { removeAll(); }
    void TearDown() override { removeAll(); }

    // What an earlier, broken run may have left.
    void removeAll() {
        std::error_code ec;
        fs::remove_all(installDir_, ec);
        fs::remove_all(dataDir_, ec);
        fs::remove(shortcut_, ec);
        RegDeleteTreeW(HKEY_CURRENT_USER, uninstallKey);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, runKey, L"Mervane");
    }

    void install(const std::vector<std::string>& options) {
        testutil::WinProcess setup(MERVANE_SETUP_EXE, options);
        ASSERT_EQ(setup.wait(120s), 0u);
        ASSERT_TRUE(fs::exists(installDir_ / "mervane.exe"));
    }

    // The uninstaller runs on from a copy of itself in the temporary folder;
    // its last step removes its "Apps & Features" entry.
    void uninstall(const std::vector<std::string>& options) {
        testutil::WinProcess uninstaller((installDir_ / "uninstall.exe").string(), options);
        EXPECT_EQ(uninstaller.wait(60s), 0u);
        EXPECT_TRUE(waitFor([&] { return !userValue(uninstallKey, L"DisplayName"); }, 60s));
        EXPECT_FALSE(fs::exists(installDir_));
    }

    const fs::path appData_ = knownFolder(FOLDERID_LocalAppData);
    const fs::path installDir_ = appData_ / "Programs" / "mervane";
    const fs::path dataDir_ = appData_ / "mervane";
    const fs::path shortcut_ = knownFolder(FOLDERID_Programs) / "Mervane.lnk";
};

TEST_F(InstallerWin32, InstallsRunsFromTheStartMenuPlaceAndUninstallsKeepingTheStore) {
    install({"/S"});
    EXPECT_TRUE(fs::exists(installDir_ / "uninstall.exe"));
    EXPECT_TRUE(fs::exists(shortcut_)) << shortcut_;
    EXPECT_EQ(userValue(uninstallKey, L"DisplayName"), "Mervane");
    EXPECT_EQ(userValue(uninstallKey, L"DisplayVersion"), MERVANE_VERSION);
    EXPECT_EQ(userValue(uninstallKey, L"Publisher"), MERVANE_PUBLISHER);
    EXPECT_EQ(userValue(uninstallKey, L"UninstallString"), "\"" + (installDir_ / "uninstall.exe").string() + "\"");
    EXPECT_EQ(userValue(runKey, L"Mervane"), std::nullopt);  // the log-in start is an option

    // Started from elsewhere, as the Start menu does: the configuration and
    // the store are those of %LOCALAPPDATA%\mervane.
    fs::create_directories(dataDir_);
    testutil::writeFile(dataDir_ / "config.yaml", "interval_seconds: 1\nchange_threshold: 0\nidle_timeout_minutes: 0\n");
    testutil::TempDir elsewhere;
    {
        testutil::WinProcess program((installDir_ / "mervane.exe").string(), {}, elsewhere.path().string());
        const fs::path db = dataDir_ / "screenshots" / "recorder.db";
        EXPECT_TRUE(waitFor([&] { return storedScreenshots(db).value_or(0) >= 1; }, 60s)) << program.err();
        ASSERT_TRUE(testutil::chooseFromTrayMenu(program, 1)) << program.err();
        EXPECT_EQ(program.wait(30s), 0u) << program.err();
    }
    EXPECT_FALSE(fs::exists(elsewhere.path() / "screenshots"));

    uninstall({"/S"});
    EXPECT_FALSE(fs::exists(shortcut_));
    EXPECT_EQ(userValue(uninstallKey, L"DisplayName"), std::nullopt);
    EXPECT_TRUE(fs::exists(dataDir_ / "screenshots" / "recorder.db"));
    EXPECT_TRUE(fs::exists(dataDir_ / "config.yaml"));
}

TEST_F(InstallerWin32, LogInStartOptionAndUninstallingWithTheRecordings) {
    install({"/S", "/AUTOSTART"});
    EXPECT_EQ(userValue(runKey, L"Mervane"), "\"" + (installDir_ / "mervane.exe").string() + "\"");
    fs::create_directories(dataDir_);
    testutil::writeFile(dataDir_ / "config.yaml", "interval_seconds: 5\n");

    uninstall({"/S", "/DELETERECORDINGS"});
    EXPECT_EQ(userValue(runKey, L"Mervane"), std::nullopt);
    EXPECT_FALSE(fs::exists(dataDir_));
}

}  // namespace
