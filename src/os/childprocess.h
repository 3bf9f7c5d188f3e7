#pragma once
// A helper program run as a child process, spoken to over its stdin and
// stdout. Reads and writes take a deadline, so a hung child never blocks
// the caller for longer than it allows; a child that died makes them fail
// (never a signal to this process).
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

struct ChildOptions {
    std::vector<std::string> args;
    // "NAME=value" entries added to the inherited environment, replacing
    // inherited ones of the same name; in place when the program starts.
    std::vector<std::string> env;
    // Runs only when the machine has nothing else to do (Linux SCHED_IDLE;
    // Windows idle priority class in background mode).
    bool idle = true;
};

class ChildProcess {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    virtual ~ChildProcess() = default;  // kills and reaps a child still running

    // Writes all of `bytes` to the child's stdin.
    virtual Status write(std::span<const std::uint8_t> bytes, Deadline deadline) = 0;
    // Fills all of `bytes` from the child's stdout.
    virtual Status read(std::span<std::uint8_t> bytes, Deadline deadline) = 0;
    virtual void kill() = 0;
    // Waits for the child to end and gives its exit code (128 + signal on
    // Linux when a signal ended it).
    virtual Result<int> wait() = 0;
    virtual std::int64_t pid() const = 0;
};

// Starts `program` with its stderr inherited.
Result<std::unique_ptr<ChildProcess>> spawnChild(const std::string& program, const ChildOptions& options);

// Where this process's executable lies (its folder), for helpers shipped beside it.
Result<std::string> executableDir();
