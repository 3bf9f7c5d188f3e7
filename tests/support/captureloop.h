#pragma once
// The capture loop under test: a store of its own, the scripted screen and
// clock, its queues and the status calls it made.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "app/capture.h"
#include "core/db.h"
#include "core/logview.h"
#include "support/fake_platform.h"
#include "support/testutil.h"

namespace captureloop {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Monday 2024-03-04, local time.
inline TimePoint localTime(int day, int hour, int minute, int second = 0) {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

inline const TimePoint start = localTime(4, 10, 0);
inline constexpr const char* sessionAtStart = "2024-03-04_10-00-00";

struct StatusCall {
    std::int64_t stored;
    bool paused;
    Holdback holdback = Holdback::None;
    bool operator==(const StatusCall&) const = default;
};

class CaptureLoop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(openDB(dir.path().string()));
        logClear();
        cfg.IdleTimeoutMinutes = 0;
    }
    void TearDown() override { closeDB(); }

    Status run() {
        return recorder(
            pauseCh, quitCh, configCh, [this](std::int64_t n, bool p, Holdback h) { statuses.push_back({n, p, h}); }, cfg, platform,
            clock, platform.diskProbe());
    }
    void quitAt(milliseconds t) {
        clock.at(t, [this] { quitCh.trySend({}); });
    }
    // Lets the loop run again on the same queues after it ended.
    void reopenQueues() {
        pauseCh.reopen();
        quitCh.reopen();
        configCh.reopen();
    }
    void pauseAt(milliseconds t) {
        clock.at(t, [this] { pauseCh.trySend({}); });
    }

    std::vector<std::string> logs() const {
        std::vector<std::string> out;
        for (const auto& e : logEntriesSnapshot()) out.push_back(e.msg);
        return out;
    }
    // The log without the two start lines.
    std::vector<std::string> logsAfterStart() const {
        auto all = logs();
        return {all.begin() + std::min<std::size_t>(2, all.size()), all.end()};
    }
    std::vector<DBScreenshot> rows() const { return dbList().value_or(std::vector<DBScreenshot>{}); }
    static std::int64_t msAfterStart(const DBScreenshot& row) { return unixMillis(row.CapturedAt) - unixMillis(start); }

    testutil::TempDir dir;
    Config cfg;
    FakePlatform platform;
    FakeClock clock{start};
    Chan<Signal> pauseCh, quitCh;
    Chan<Config> configCh;
    std::vector<StatusCall> statuses;
};

// After the loop has ended, no sender may block.
inline void expectQueuesClosed(Chan<Signal>& pauseCh, Chan<Signal>& quitCh, Chan<Config>& configCh) {
    EXPECT_FALSE(pauseCh.send({}));
    EXPECT_FALSE(pauseCh.send({}));
    EXPECT_FALSE(quitCh.send({}));
    EXPECT_FALSE(configCh.send(Config{}));
    EXPECT_FALSE(configCh.send(Config{}));
}

}  // namespace captureloop
