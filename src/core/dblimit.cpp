// The storage limit's deletion thread: the capture loop asks after each
// stored capture and goes on at once; the deletion, its merge of the text
// index and the handing back of pages run here, step by step.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/db.h"
#include "core/dbstore.h"

namespace {

class LimitThread {
public:
    LimitThread() = default;
    LimitThread(const LimitThread&) = delete;
    LimitThread& operator=(const LimitThread&) = delete;
    ~LimitThread() { stop(); }

    // Dropped while the thread is being stopped: the store is closing, and
    // the next stored capture asks again.
    void request(std::int64_t maxBytes) {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        wanted_ = maxBytes;
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        wake_.notify_one();
    }

    void waitUntilIdle() {
        std::unique_lock lock(mu_);
        idle_.wait(lock, [this] { return !wanted_ && !busy_; });
    }

    void stop() {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        wake_.notify_one();
        // Only this function touches thread_ while stopping_ is set.
        if (thread_.joinable()) thread_.join();
        std::lock_guard lock(mu_);
        thread_ = std::thread();
        stopping_ = false;
        wanted_.reset();
        idle_.notify_all();
    }

private:
    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            wake_.wait(lock, [this] { return wanted_ || stopping_; });
            if (stopping_) return;
            const std::int64_t maxBytes = *wanted_;
            wanted_.reset();
            busy_ = true;
            lock.unlock();
            // A failure is left for the next request to try again.
            (void)dbEnforceStorageLimit(maxBytes);
            lock.lock();
            busy_ = false;
            idle_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable wake_, idle_;
    std::optional<std::int64_t> wanted_;
    bool busy_ = false, stopping_ = false;
    std::thread thread_;
};

LimitThread& limitThread() {
    static LimitThread thread;
    return thread;
}

}  // namespace

void dbRequestStorageLimit(std::int64_t maxBytes) { limitThread().request(maxBytes); }

void dbWaitForStorageLimit() { limitThread().waitUntilIdle(); }

void dbstore::stopStorageLimit() { limitThread().stop(); }
