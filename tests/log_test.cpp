#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <thread>

#include "core/logview.h"
#include "support/testutil.h"

using testutil::TempDir;

namespace {

// The log is process-wide: every test starts from an empty, memory-only log.
class Log : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        initLogFile("/nonexistent-mervane-dir");
        logClear();
    }
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& e : logEntriesSnapshot()) out.push_back(e.msg);
    return out;
}

// The message of a log file line "[2024-03-05 14:07:09.123] message", or
// nothing when the line does not have that form.
std::optional<std::string> messageOfLine(const std::string& line) {
    constexpr std::string_view shape = "[dddd-dd-dd dd:dd:dd.ddd] ";
    if (line.size() < shape.size()) return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
        if (!ok) return std::nullopt;
    }
    return line.substr(shape.size());
}

}  // namespace

TEST(LogFormat, PrintfVerbsFlagsAndMismatches) {
    const Error err{"sql: database is locked"};
    const std::pair<std::string, std::string> cases[] = {
        {formatLog("Vacuum: %d%% der Datenbank frei, komprimiere...", {42}),
         "Vacuum: 42% der Datenbank frei, komprimiere..."},
        {formatLog("Gespeichert: %s - %s", {"Editor", "vim"}), "Gespeichert: Editor - vim"},
        {formatLog("DB-Fehler: %v", {err}), "DB-Fehler: sql: database is locked"},
        {formatLog("%v|%v|%v", {7, 4.0, 0.25}), "7|4|0.25"},
        {formatLog("%q", {"say \"hi\"\n"}), R"("say \"hi\"\n")"},
        {formatLog("%.0f|%.1f|%.2f", {2.5, 3.14159, 1.005}), "2|3.1|1.00"},
        {formatLog("[%5d|%-4s|%03d|%x]", {42, "ab", 7, 255}), "[   42|ab  |007|ff]"},
        {formatLog("%s", {std::int64_t{-9000000000}}), "-9000000000"},
        {formatLog("%d", {"abc"}), "%!d(abc)"},
        {formatLog("%s and %s", {"one"}), "one and %!s(MISSING)"},
        {formatLog("100%", {}), "100%!(NOVERB)"},
        {formatLog("%% %s %%", {"x"}), "% x %"},
        {formatLog("no verbs", {}), "no verbs"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST_F(Log, KeepsTheNewestThousandInCallOrder) {
    for (int n : {1001, 2500}) {
        logClear();
        for (int i = 1; i <= n; ++i) logAdd("m%d", i);
        auto msgs = messages();
        ASSERT_EQ(msgs.size(), logCapacity);
        EXPECT_EQ(msgs.front(), "m" + std::to_string(n - 999));
        EXPECT_EQ(msgs.back(), "m" + std::to_string(n));
    }
}

TEST_F(Log, FileGetsEveryLineAndSurvivesClearAndRestart) {
    TempDir dir;
    initLogFile(dir.path().string());
    logAdd("Erster Lauf %d", 1);
    logAdd("zwei\nZeilen");
    logClear();
    logAdd("nach dem Leeren");
    EXPECT_EQ(messages(), std::vector<std::string>{"nach dem Leeren"});

    initLogFile(dir.path().string());  // a second run appends
    logAdd("Zweiter Lauf");

    const std::string logPath = dir.file("mervane.log");
    EXPECT_EQ(testutil::fileMode(logPath), 0600u);
    auto got = lines(testutil::readFile(logPath));
    ASSERT_EQ(got.size(), 5u);
    const char* wantMsgs[] = {"Erster Lauf 1", "zwei", nullptr, "nach dem Leeren", "Zweiter Lauf"};
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (!wantMsgs[i]) {
            EXPECT_EQ(got[i], "Zeilen");
            continue;
        }
        EXPECT_EQ(messageOfLine(got[i]), wantMsgs[i]) << got[i];
    }
}

TEST_F(Log, TheFileTurnsOverPastTenMiBAndTheRingKeepsEverything) {
    TempDir dir;
    const std::string logPath = dir.file("mervane.log"), oldPath = dir.file("mervane.log.1");
    // What an older run left: a log close to the limit, readable to others,
    // and an older turned-over file.
    testutil::writeFile(logPath, std::string(logRotateBytes - 100, '#') + "\n");
    std::filesystem::permissions(logPath, std::filesystem::perms(0644));
    testutil::writeFile(oldPath, "aeltere Datei\n");
    initLogFile(dir.path().string());
    EXPECT_EQ(testutil::fileMode(logPath), 0600u);

    const std::string filler(64 * 1024, 'x');
    constexpr int calls = 200;  // 12.5 MiB: two turnovers
    for (int i = 0; i < calls; ++i) logAdd("Zeile %d %s", i, filler);

    EXPECT_EQ(testutil::fileMode(logPath), 0600u);
    const std::string current = testutil::readFile(logPath), previous = testutil::readFile(oldPath);
    EXPECT_LE(current.size(), logRotateBytes);
    EXPECT_LE(previous.size(), logRotateBytes);
    EXPECT_EQ(previous.find("aeltere Datei"), std::string::npos) << "the older file is replaced";
    EXPECT_EQ(previous.find("####"), std::string::npos) << "two turnovers: the first file is gone";
    // Together the two files end with every line up to the last, in order.
    std::vector<std::string> fileMessages;
    for (const std::string& text : {previous, current})
        for (const std::string& line : lines(text)) fileMessages.push_back(messageOfLine(line).value_or("?"));
    ASSERT_FALSE(fileMessages.empty());
    const int first = calls - int(fileMessages.size());
    for (std::size_t i = 0; i < fileMessages.size(); ++i)
        EXPECT_EQ(fileMessages[i], formatLog("Zeile %d %s", {first + int(i), filler})) << i;
    EXPECT_EQ(messages().size(), std::size_t(calls));
}

TEST_F(Log, WithoutAUsableFileTheLogStaysInMemory) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("mervane.log"));  // a directory in the file's place
    for (const std::string& outputDir : {dir.file("missing"), dir.path().string()}) {
        logClear();
        initLogFile(outputDir);
        logAdd("nur im Speicher");
        EXPECT_EQ(messages(), std::vector<std::string>{"nur im Speicher"});
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST_F(Log, ConcurrentCallsNeverMixAndKeepOneOrder) {
    TempDir dir;
    initLogFile(dir.path().string());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) logAdd("thread %d entry %d %s", t, i, std::string(100, 'x'));
        });
    for (auto& th : threads) th.join();

    auto fileLines = lines(testutil::readFile(dir.file("mervane.log")));
    auto msgs = messages();
    ASSERT_EQ(fileLines.size(), 800u);
    ASSERT_EQ(msgs.size(), 800u);
    for (std::size_t i = 0; i < fileLines.size(); ++i) {
        EXPECT_EQ(messageOfLine(fileLines[i]), msgs[i]) << fileLines[i];
    }
    auto entries = logEntriesSnapshot();
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                               [](const logEntry& a, const logEntry& b) { return a.t < b.t; }));
}
