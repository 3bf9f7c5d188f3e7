#pragma once
// The text recognizer's supervisor: a thread that takes the newest
// screenshot not yet read, reads only what changed since the previous one
// of its layout through the recognizer process (mervane-ocr), and stores the
// words. The process is restarted with back-off when it crashes or hangs; a
// screenshot that failed twice is given up. Recording never waits for any
// of this: the capture loop only stores, this thread only reads the store.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/textframes.h"
#include "core/config.h"
#include "core/textindex.h"
#include "core/textprotocol.h"
#include "core/textregions.h"
#include "os/childprocess.h"

// The store's part, as functions so tests can watch and break it.
struct TextStore {
    std::function<Result<std::optional<TextJob>>()> nextJob;
    std::function<Status(std::int64_t id, std::span<const ScreenWord> words)> storeWords;
    std::function<Status(std::int64_t id)> markFailed;
    std::function<Result<std::vector<unsigned char>>(std::int64_t id)> loadJpeg;
    std::function<Result<std::int64_t>()> backlog;
};

// The store of the program (core/db.h, core/textindex.h).
TextStore appTextStore();

struct TextRecognizerSetup {
    TextStore store;
    std::function<Config()> config;
    std::function<bool()> onBattery;
    std::string workerPath;                 // the mervane-ocr program
    TextFrameQueue* fullFrames = nullptr;   // frames of screenshots stored scaled down
    std::function<void(std::int64_t)> onBacklog;  // the count of screenshots still to read, when it changes
    std::chrono::milliseconds frameTimeout{120000};  // a frame taking longer counts as a hang
    std::chrono::milliseconds idlePoll{2000};        // waiting for new screenshots, on battery or while disabled
    std::chrono::milliseconds firstBackoff{1000};    // after a crash; doubles up to maxBackoff
    std::chrono::milliseconds maxBackoff{60000};
    std::chrono::milliseconds powerCheck{30000};     // how often the battery state is asked
};

// The recognizer process, started on first use and after each failure.
class RecognizerProcess {
public:
    RecognizerProcess(std::string path, std::vector<std::string> languages);
    // Starts the process unless it runs, and waits until it has loaded its
    // languages: a failure here is no fault of any frame.
    Status ensureRunning(std::chrono::milliseconds timeout);
    // Sends the frame and its regions (none: the whole frame) to the running
    // process and waits for the words. Any failure ends the process.
    Result<std::vector<ScreenWord>> read(const GreyImage& frame, std::span<const TextRect> regions,
                                         std::chrono::milliseconds timeout);
    // Languages changed: the next read starts a process for them.
    void setLanguages(std::vector<std::string> languages);
    // Kills the process now and any started later, from any thread: a read
    // under way fails at once.
    void stop();
    // The process that has loaded its languages (0: none).
    std::int64_t pid() const;

private:
    // The next message of the process, its body into `body`.
    Result<TextMessageHead> receive(std::vector<std::uint8_t>& body, ChildProcess::Deadline deadline);
    Result<std::vector<ScreenWord>> exchange(std::span<const std::uint8_t> request, ChildProcess::Deadline deadline);

    void replaceChild(std::unique_ptr<ChildProcess> child);

    std::string path_;
    std::vector<std::string> languages_;
    // Replaced only by the reading thread; the lock is for interrupt().
    mutable std::mutex childMu_;
    std::unique_ptr<ChildProcess> child_;
    bool ready_ = false;
    bool stopped_ = false;
};

class TextRecognizer {
public:
    explicit TextRecognizer(TextRecognizerSetup setup);
    // Stops the thread and the recognizer process and waits for both.
    ~TextRecognizer();
    // Asks the thread and the process to stop and returns at once; the
    // program's quit does this before it closes the store, so a statement
    // the thread waits for cannot hold the quit up.
    void requestStop();
    TextRecognizer(const TextRecognizer&) = delete;
    TextRecognizer& operator=(const TextRecognizer&) = delete;

    // The recognizer process ready for frames now (0: none), for tests.
    std::int64_t workerPid() const;

private:
    void run();
    // One screenshot; false when the store had none to read.
    bool step(const Config& cfg);
    // The battery state, asked again at most every powerCheck.
    bool runsOnBattery();
    Status readJob(const TextJob& job);
    // The full-size frame handed over, else the stored image.
    Result<GreyImage> frameOf(const TextJob& job);
    void reportBacklog();
    std::chrono::milliseconds nextBackoff() const;
    // Sleeps for `d` unless stopped; false when stopping.
    bool pause(std::chrono::milliseconds d);
    bool stopping() const;

    TextRecognizerSetup setup_;
    std::unique_ptr<RecognizerProcess> process_;
    // The last screenshots read, with their words in their frames' pixels.
    TextReadHistory history_;
    std::chrono::milliseconds backoff_{0};
    std::int64_t lastBacklog_ = -1;
    bool startFailing_ = false;  // logged once per streak
    bool onBattery_ = false;
    std::chrono::steady_clock::time_point nextPowerCheck_{};

    mutable std::mutex mu_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// The recognizer program beside this program's executable (with the
// language data folder "tessdata" beside it when the program ships one).
std::string recognizerPath();

// The program's recognizer on the program's store and settings; none when
// the recognizer program is not installed (the log says so).
std::unique_ptr<TextRecognizer> startAppTextRecognizer(std::function<void(std::int64_t)> onBacklog);
