#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/config.h"
#include "support/testutil.h"

using testutil::TempDir;

namespace {

Result<Config> loadText(const TempDir& dir, const std::string& yaml) {
    testutil::writeFile(dir.file("config.yaml"), yaml);
    return LoadConfig(dir.file("config.yaml"));
}

}  // namespace

TEST(Config, SavedDefaultsHaveTheExactFileFormAndLoadBack) {
    TempDir dir;
    ASSERT_TRUE(SaveConfig(dir.file("config.yaml"), defaultConfig()));
    EXPECT_EQ(testutil::readFile(dir.file("config.yaml")),
              "interval_seconds: 2\n"
              "output_dir: screenshots\n"
              "jpeg_quality: 50\n"
              "monitors: []\n"
              "change_threshold: 4\n"
              "stitch_monitors: true\n"
              "scale_factor: 1\n"
              "idle_timeout_minutes: 5\n"
              "retention_days: 30\n"
              "schedule_enabled: false\n"
              "schedule_days:\n"
              "    - 1\n"
              "    - 2\n"
              "    - 3\n"
              "    - 4\n"
              "    - 5\n"
              "schedule_from: \"08:00\"\n"
              "schedule_to: \"18:00\"\n");
    auto loaded = LoadConfig(dir.file("config.yaml"));
    ASSERT_TRUE(loaded) << loaded.error().msg;
    EXPECT_EQ(*loaded, defaultConfig());
}

TEST(Config, LoadFillsPresentKeysOverTheDefaults) {
    struct Case {
        std::string yaml;
        Config want;
    };
    auto with = [](auto change) {
        Config c = defaultConfig();
        change(c);
        return c;
    };
    const Case cases[] = {
        {"", defaultConfig()},
        {"# only a comment\n", defaultConfig()},
        {"interval_seconds: 10\n", with([](Config& c) { c.IntervalSeconds = 10; })},
        {"schedule_days: []\nmonitors: [1, 0]\n", with([](Config& c) {
             c.ScheduleDays.clear();
             c.Monitors = {1, 0};
         })},
        {"schedule_from: 08:00\nschedule_to: '17:30'\n", with([](Config& c) { c.ScheduleTo = "17:30"; })},
        {"unknown_key: [1, 2]\njpeg_quality: 70\n", with([](Config& c) { c.JpegQuality = 70; })},
        {"{change_threshold: 0.5, scale_factor: .inf, stitch_monitors: no}\n", with([](Config& c) {
             c.ChangeThreshold = 0.5;
             c.ScaleFactor = std::numeric_limits<double>::infinity();
             c.StitchMonitors = false;
         })},
        {"change_threshold: 3\ninterval_seconds: -4\n", with([](Config& c) {
             c.ChangeThreshold = 3;
             c.IntervalSeconds = -4;
         })},
        {"output_dir:\nschedule_days: ~\n", with([](Config& c) { c.ScheduleDays.clear(); })},
    };
    TempDir dir;
    for (const auto& tc : cases) {
        auto got = loadText(dir, tc.yaml);
        ASSERT_TRUE(got) << tc.yaml << ": " << got.error().msg;
        EXPECT_EQ(*got, tc.want) << tc.yaml;
    }
}

TEST(Config, LoadRejectsWrongTypesAndNonYaml) {
    const char* cases[] = {
        "jpeg_quality: high\n",
        "jpeg_quality: 4.5\n",
        "interval_seconds: 99999999999999999999\n",
        "monitors: 3\n",
        "monitors: [1, x]\n",
        "stitch_monitors: maybe\n",
        "output_dir: [a, b]\n",
        "schedule_from: {h: 8}\n",
        "[1, 2]\n",
        "just some text\n",
        "interval_seconds: [unclosed\n",
        "a: b: c\n",
    };
    TempDir dir;
    for (const char* yaml : cases) {
        auto got = loadText(dir, yaml);
        ASSERT_FALSE(got) << yaml;
        EXPECT_FALSE(got.error().msg.empty());
        EXPECT_FALSE(got.error().code) << yaml << ": a decode error is no file error";
    }
    auto got = loadText(dir, "retention_days: 7\njpeg_quality: high\n");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().msg.find("jpeg_quality"), std::string::npos) << got.error().msg;
}

TEST(Config, ABadValueIsQuotedOnOneLineAndShortened) {
    TempDir dir;
    auto multiline = loadText(dir, "jpeg_quality: |\n  eins\n  zwei\n");
    ASSERT_FALSE(multiline);
    EXPECT_NE(multiline.error().msg.find(R"(jpeg_quality: "eins\nzwei\n" ist keine ganze Zahl)"), std::string::npos)
        << multiline.error().msg;

    // A long value is cut, and never inside a multi-byte character.
    auto huge = loadText(dir, "jpeg_quality: " + std::string(59, 'a') + "\u00e4" + std::string(900000, 'b') + "\n");
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().msg.find("jpeg_quality: \"" + std::string(59, 'a') + "\"... ist keine ganze Zahl"),
              std::string::npos)
        << huge.error().msg.substr(0, 300);
    EXPECT_LT(huge.error().msg.size(), 200u);
}

TEST(Config, WhatAFileDecodesToIsBoundedBeforeTheMemoryIsTaken) {
    TempDir dir;
    auto list = [](std::size_t n, const std::string& item) {
        std::string out = "[";
        for (std::size_t i = 0; i < n; ++i) out += (i ? ", " : "") + item;
        return out + "]";
    };
    const std::string bigText(500'000, 'x');
    const std::pair<std::string, std::string> refused[] = {
        // 2 000 uses of half a megabyte: a gigabyte from a file under 1 MiB.
        {"anchor: &a \"" + bigText + "\"\nexclude_programs: " + list(2000, "*a") + "\n", "exclude_programs: zu gross"},
        {"exclude_titles: " + list(10'001, "a") + "\n", "exclude_titles: zu gross"},
        {"monitors: &x [1, *x]\n", "monitors"},
        {"monitors: " + std::string(3000, '[') + "\n", "zu tief verschachtelt"},
    };
    for (const auto& [yaml, message] : refused) {
        const std::size_t heapBefore = testutil::heapBytesInUse();
        auto got = loadText(dir, yaml);
        ASSERT_FALSE(got) << message;
        EXPECT_NE(got.error().msg.find(message), std::string::npos) << got.error().msg.substr(0, 300);
        EXPECT_LT(got.error().msg.size(), 200u);
        EXPECT_LT(testutil::heapBytesInUse(), heapBefore + (64u << 20)) << message;
    }
    auto atTheLimit = loadText(dir, "exclude_titles: " + list(10'000, "a") + "\n");
    ASSERT_TRUE(atTheLimit) << atTheLimit.error().msg;
    EXPECT_EQ(atTheLimit->ExcludeTitles.size(), 10'000u);
    // Keys the program does not know are never decoded, so they cost nothing.
    EXPECT_TRUE(loadText(dir, "anchor: &a \"" + bigText + "\"\nother: " + list(2000, "*a") + "\n"));
}

TEST(Config, ReadErrorsKeepTheSystemErrorCode) {
    TempDir dir;
    auto missing = LoadConfig(dir.file("nope.yaml"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);

    auto directory = LoadConfig(dir.path().string());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().code, std::errc::is_a_directory);

    // A FIFO (which would wait for a writer) and a device are refused at
    // once, and not taken for a missing file.
    std::vector<std::string> special{testutil::nullDevice};
    if (testutil::makeFifo(dir.file("fifo.yaml"))) special.push_back(dir.file("fifo.yaml"));
    for (const std::string& path : special) {
        auto special = LoadConfig(path);
        ASSERT_FALSE(special) << path;
        EXPECT_EQ(special.error().msg, "open " + path + ": keine regulaere Datei");
        EXPECT_FALSE(special.error().code) << path;
    }

    testutil::writeFile(dir.file("huge.yaml"), "a: " + std::string(3 << 20, 'x') + "\n");
    auto huge = LoadConfig(dir.file("huge.yaml"));
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().code, std::errc::no_such_file_or_directory);

    if (testutil::hasPermissionBits() && !testutil::runningAsRoot()) {  // root reads anything
        testutil::writeFile(dir.file("locked.yaml"), "jpeg_quality: 10\n");
        testutil::setMode(dir.file("locked.yaml"), 0);
        auto locked = LoadConfig(dir.file("locked.yaml"));
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error().code, std::errc::permission_denied);
    }
}

TEST(Config, AwkwardValuesSurviveSaveAndLoad) {
    Config c = defaultConfig();
    c.Monitors = {2, 0, -1};
    c.ScheduleDays = {};
    c.ChangeThreshold = 0.1;
    c.ScaleFactor = 1e21;
    c.IntervalSeconds = std::numeric_limits<std::int64_t>::min();
    const std::string texts[] = {"",      "yes",        "No",     "null",         "~",          "08:00",
                                 "12",    "1e3",        "-dash",  "a: b",         "#hash",      " lead",
                                 "trail ", "[x]",       "x #y",   "C:\\Users\\x", "tab\there",  "line\nbreak",
                                 "\"q\"", "'s'",        "%p",     "@at",          "ümlaut/pfad", ".inf",
                                 "0x1F",  "2024-01-02", "plain/relative dir_1"};
    TempDir dir;
    for (const auto& text : texts) {
        c.OutputDir = text;
        c.ScheduleFrom = text;
        ASSERT_TRUE(SaveConfig(dir.file("c.yaml"), c));
        auto got = LoadConfig(dir.file("c.yaml"));
        ASSERT_TRUE(got) << text << ": " << got.error().msg;
        EXPECT_EQ(*got, c) << "text: " << text << "\nfile:\n" << testutil::readFile(dir.file("c.yaml"));
    }
}

TEST(Config, FloatsAndTextsUseTheShortestForm) {
    Config c = defaultConfig();
    c.ChangeThreshold = std::nan("");
    c.ScaleFactor = -std::numeric_limits<double>::infinity();
    c.OutputDir = "/home/u/my shots";
    const std::string text = encodeConfig(c);
    EXPECT_NE(text.find("change_threshold: .nan\n"), std::string::npos) << text;
    EXPECT_NE(text.find("scale_factor: -.inf\n"), std::string::npos) << text;
    EXPECT_NE(text.find("output_dir: /home/u/my shots\n"), std::string::npos) << text;

    c.ChangeThreshold = 0.5;
    c.OutputDir = "yes";
    const std::string quoted = encodeConfig(c);
    EXPECT_NE(quoted.find("change_threshold: 0.5\n"), std::string::npos) << quoted;
    EXPECT_NE(quoted.find("output_dir: \"yes\"\n"), std::string::npos) << quoted;

    TempDir dir;
    ASSERT_TRUE(SaveConfig(dir.file("c.yaml"), c));
    auto got = LoadConfig(dir.file("c.yaml"));
    ASSERT_TRUE(got);
    EXPECT_TRUE(std::isinf(got->ScaleFactor) && got->ScaleFactor < 0);
}

TEST(Config, SaveIntoAMissingDirectoryFailsAndCreatesNothing) {
    TempDir dir;
    auto st = SaveConfig(dir.file("missing/config.yaml"), defaultConfig());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(Config, SaveReplacesAnExistingFileInPlace) {
    TempDir dir;
    testutil::writeFile(dir.file("config.yaml"), std::string(5000, '#') + "\n");
    Config c = defaultConfig();
    c.JpegQuality = 90;
    ASSERT_TRUE(SaveConfig(dir.file("config.yaml"), c));
    EXPECT_EQ(testutil::readFile(dir.file("config.yaml")), encodeConfig(c));
}

TEST(Config, GuardKeysAreWrittenOnlyWhenSetAndRoundTrip) {
    EXPECT_TRUE(defaultConfig().ExcludePrivateWindows);
    EXPECT_EQ(defaultConfig().MaxStorageMB, 0);

    Config c = defaultConfig();
    c.ExcludePrograms = {"keepassxc", "1Password.exe"};
    c.ExcludeTitles = {"Kontoauszug", "yes", "a: b"};
    c.ExcludePrivateWindows = false;
    c.MaxStorageMB = 2048;
    const std::string text = encodeConfig(c);
    EXPECT_TRUE(text.starts_with(encodeConfig(defaultConfig()))) << text;
    EXPECT_TRUE(text.ends_with("schedule_to: \"18:00\"\n"
                               "exclude_programs:\n"
                               "    - keepassxc\n"
                               "    - 1Password.exe\n"
                               "exclude_titles:\n"
                               "    - Kontoauszug\n"
                               "    - \"yes\"\n"
                               "    - \"a: b\"\n"
                               "exclude_private_windows: false\n"
                               "max_storage_mb: 2048\n"))
        << text;

    TempDir dir;
    ASSERT_TRUE(SaveConfig(dir.file("c.yaml"), c));
    auto got = LoadConfig(dir.file("c.yaml"));
    ASSERT_TRUE(got) << got.error().msg;
    EXPECT_EQ(*got, c);

    // Only the one differing key appears.
    Config one = defaultConfig();
    one.MaxStorageMB = 500;
    EXPECT_EQ(encodeConfig(one), encodeConfig(defaultConfig()) + "max_storage_mb: 500\n");
}

TEST(Config, TextRecognitionKeysAreWrittenOnlyWhenChangedAndRoundTrip) {
    Config c = defaultConfig();
    EXPECT_TRUE(c.OcrEnabled);
    EXPECT_EQ(c.OcrLanguages, (std::vector<std::string>{"deu", "eng"}));
    EXPECT_FALSE(c.OcrOnBattery);

    c.OcrLanguages = {"eng"};
    EXPECT_EQ(encodeConfig(c), encodeConfig(defaultConfig()) + "ocr_languages:\n    - eng\n");
    c.OcrEnabled = false;
    c.OcrOnBattery = true;
    c.OcrLanguages = {};
    TempDir dir;
    ASSERT_TRUE(SaveConfig(dir.file("c.yaml"), c));
    auto got = LoadConfig(dir.file("c.yaml"));
    ASSERT_TRUE(got) << got.error().msg;
    EXPECT_EQ(*got, c);
    EXPECT_FALSE(loadText(dir, "ocr_languages: deu\n"));
}

TEST(Config, GuardKeysLoadAnywhereInAnyForm) {
    TempDir dir;
    auto got = loadText(dir, "exclude_titles: [Bank, 'Privat']\nmax_storage_mb: 100\ninterval_seconds: 3\n"
                             "exclude_programs:\n  - KeePassXC\nexclude_private_windows: no\n");
    ASSERT_TRUE(got) << got.error().msg;
    EXPECT_EQ(got->ExcludeTitles, (std::vector<std::string>{"Bank", "Privat"}));
    EXPECT_EQ(got->ExcludePrograms, (std::vector<std::string>{"KeePassXC"}));
    EXPECT_FALSE(got->ExcludePrivateWindows);
    EXPECT_EQ(got->MaxStorageMB, 100);
    EXPECT_EQ(got->IntervalSeconds, 3);

    EXPECT_FALSE(loadText(dir, "exclude_programs: keepassxc\n"));
    EXPECT_FALSE(loadText(dir, "exclude_titles: [[a]]\n"));
    EXPECT_FALSE(loadText(dir, "max_storage_mb: viel\n"));
}
