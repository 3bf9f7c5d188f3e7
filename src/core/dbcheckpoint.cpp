// The store's checkpoints: a second connection on a thread of its own
// copies the log into the file, so that the capture loop's insert never
// does and never waits for it.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/dbstore.h"

namespace {

// SQLite's own threshold for a checkpoint; the log stays a few MiB long.
constexpr int kCheckpointFrames = 1000;

class Checkpointer {
public:
    explicit Checkpointer(sqlite::Connection conn) : conn_(std::move(conn)), thread_([this] { run(); }) {}
    ~Checkpointer() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    void request() {
        {
            std::lock_guard lock(mu_);
            wanted_ = true;
        }
        wake_.notify_one();
    }

    // Keeps this connection from checkpointing while the lock lives.
    std::unique_lock<std::mutex> hold() { return std::unique_lock(connMu_); }

    // A passive checkpoint neither waits for nor blocks the writer.
    void checkpoint() {
        std::lock_guard lock(connMu_);
        (void)sqlite3_wal_checkpoint_v2(conn_.get(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }

private:
    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            wake_.wait(lock, [this] { return wanted_ || stop_; });
            if (stop_) return;
            wanted_ = false;
            lock.unlock();
            checkpoint();
            lock.lock();
        }
    }

    sqlite::Connection conn_;
    std::mutex connMu_;
    std::mutex mu_;
    std::condition_variable wake_;
    bool wanted_ = false, stop_ = false;
    std::thread thread_;
};

// Replaced only by start and stop, which the store's open and close
// serialise. The mutex only guards the pointer: a checkpoint runs on a
// copy, so that a commit never waits for one.
std::mutex instanceMu;
std::shared_ptr<Checkpointer> instance;

std::shared_ptr<Checkpointer> current() {
    std::lock_guard lock(instanceMu);
    return instance;
}

// Runs on the committing thread after every commit of the main connection.
int afterCommit(void*, sqlite3*, const char*, int frames) {
    if (frames < kCheckpointFrames) return SQLITE_OK;
    if (auto checkpointer = current()) checkpointer->request();
    return SQLITE_OK;
}

}  // namespace

void dbstore::startCheckpointer(sqlite3* db) {
    sqlite3* raw = nullptr;
    const char* path = sqlite3_db_filename(db, "main");
    int rc = sqlite3_open_v2(path, &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite::Connection conn(raw);
    // Without its own connection the store checkpoints as SQLite does by
    // default, on the committing thread.
    if (rc != SQLITE_OK) return;
    // A connection learns that the file keeps a log from its first read;
    // until then a checkpoint on it does nothing.
    if (!sqlite::queryInteger(conn.get(), "SELECT COUNT(*) FROM sqlite_schema")) return;
    auto started = std::make_shared<Checkpointer>(std::move(conn));
    {
        std::lock_guard lock(instanceMu);
        instance = std::move(started);
    }
    sqlite3_wal_hook(db, afterCommit, nullptr);
}

void dbstore::stopCheckpointer() {
    std::shared_ptr<Checkpointer> stopped;
    {
        std::lock_guard lock(instanceMu);
        stopped = std::move(instance);
    }
    // Joined here, outside the mutex, unless a deletion still holds it.
}

void dbstore::checkpointPassive() {
    if (auto checkpointer = current()) checkpointer->checkpoint();
}

void dbstore::truncateLog(sqlite3* db) {
    // A checkpoint running on the other connection would make this one
    // fail at once rather than wait.
    auto checkpointer = current();
    std::unique_lock<std::mutex> held;
    if (checkpointer) held = checkpointer->hold();
    (void)sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}
