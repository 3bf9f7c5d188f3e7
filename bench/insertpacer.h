#pragma once
// The capture loop's part in the deletion benchmarks: a thread that stores
// a capture every 20 ms until stopped and keeps the longest wait of an
// insert.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/db.h"

class InsertPacer {
public:
    InsertPacer(std::int64_t session, const std::vector<unsigned char>& jpeg)
        : thread_([this, session, &jpeg] {
              while (!stop_) {
                  auto start = std::chrono::steady_clock::now();
                  if (!dbInsert(session, std::chrono::system_clock::now(), "Editor", "editor.exe", 1, 160, 90, jpeg))
                      ++failures_;
                  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
                  longest_ = std::max(longest_.load(), took.count());
                  ++stored_;
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~InsertPacer() { stopAndJoin(); }
    InsertPacer(const InsertPacer&) = delete;
    InsertPacer& operator=(const InsertPacer&) = delete;

    void stopAndJoin() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double longestMs() const { return longest_; }
    int stored() const { return stored_; }
    int failures() const { return failures_; }

private:
    std::atomic<bool> stop_ = false;
    std::atomic<double> longest_ = 0;
    std::atomic<int> stored_ = 0, failures_ = 0;
    std::thread thread_;
};
