// Child processes with pipes on Linux: environment additions, idle
// scheduling, deadlines, and a child that dies under a write.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "os/childprocess.h"

namespace {

using namespace std::chrono_literals;

ChildProcess::Deadline in(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

std::unique_ptr<ChildProcess> shell(const std::string& script, ChildOptions opts = {}) {
    opts.args = {"-c", script};
    auto child = spawnChild("/bin/sh", opts);
    EXPECT_TRUE(child) << child.error().msg;
    return child ? std::move(*child) : nullptr;
}

std::string readLine(ChildProcess& child, std::size_t n) {
    std::string out(n, '\0');
    auto s = child.read(std::span(reinterpret_cast<std::uint8_t*>(out.data()), n), in(10s));
    EXPECT_TRUE(s) << s.error().msg;
    return out;
}

TEST(ChildProcessLinux, EchoesWithAddedEnvironmentAtIdlePriority) {
    setenv("MERVANE_CHILD_TEST", "inherited", 1);
    // Field 41 of /proc/self/stat is the scheduling policy; SCHED_IDLE is 5.
    // The child looks once spawnChild has returned (it waits for a byte).
    const std::string script = "head -c 1 >/dev/null; printf '%s|%s|' \"$MERVANE_CHILD_TEST\" \"$OMP_THREAD_LIMIT\"; "
                               "cut -d' ' -f41 /proc/self/stat; head -c 5";
    auto child = shell(script, {.args = {}, .env = {"MERVANE_CHILD_TEST=replaced", "OMP_THREAD_LIMIT=1"}, .idle = true});
    ASSERT_TRUE(child);
    const std::string hello = "!hallo";
    ASSERT_TRUE(child->write(std::span(reinterpret_cast<const std::uint8_t*>(hello.data()), 1), in(5s)));
    EXPECT_EQ(readLine(*child, 13), "replaced|1|5\n");
    ASSERT_TRUE(child->write(std::span(reinterpret_cast<const std::uint8_t*>(hello.data()) + 1, 5), in(5s)));
    EXPECT_EQ(readLine(*child, 5), "hallo");
    EXPECT_EQ(child->wait().value_or(-1), 0);
    unsetenv("MERVANE_CHILD_TEST");

    auto normal = shell("cut -d' ' -f41 /proc/self/stat", {.args = {}, .env = {}, .idle = false});
    EXPECT_EQ(readLine(*normal, 2), "0\n");
}

TEST(ChildProcessLinux, DeadlinesAndDeathAreErrorsNotHangsOrSignals) {
    auto silent = shell("exec sleep 600");
    ASSERT_TRUE(silent);
    std::uint8_t byte = 0;
    auto r = silent->read(std::span(&byte, 1), in(200ms));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, std::make_error_code(std::errc::timed_out));
    // A child that reads nothing: the write gives up once the pipe is full.
    std::vector<std::uint8_t> big(8 << 20);
    EXPECT_FALSE(silent->write(big, in(200ms)));
    silent->kill();
    EXPECT_EQ(silent->wait().value_or(-1), 128 + SIGKILL);

    auto gone = shell("exit 3");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->wait().value_or(-1), 3);
    // Writing to a child that has ended fails (no SIGPIPE ends this test).
    EXPECT_FALSE(gone->write(big, in(1s)));
    EXPECT_FALSE(gone->read(std::span(&byte, 1), in(1s)));

    EXPECT_FALSE(spawnChild("/nonexistent/program", {}));
}

}  // namespace
