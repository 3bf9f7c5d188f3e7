// The supervisor thread of the text recognizer and its process.
#include "app/textrecognizer.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <utility>

#include "app/app.h"
#include "core/db.h"
#include "core/logview.h"
#include "core/textprotocol.h"
#include "os/power.h"

namespace {

// Debian's Tesseract runs OpenMP, which fixes its thread count when the
// library loads: one thread keeps the recognizer to a single core.
const std::vector<std::string> recognizerEnv{"OMP_THREAD_LIMIT=1"};

std::string programFile(const std::string& dir, const char* name) {
    std::filesystem::path p = std::filesystem::path(dir) / name;
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) p += ".exe";
    return p.string();
}

// Boxes found in a frame of `from` pixels, in the stored image's pixels.
std::vector<ScreenWord> scaledTo(std::vector<ScreenWord> words, const GreyImage& from, const TextJob& to) {
    if (from.width == to.width || from.width == 0) return words;
    double f = double(to.width) / from.width;
    auto at = [&](std::int32_t v) { return std::int32_t(std::lround(v * f)); };
    for (ScreenWord& w : words) {
        std::int32_t x1 = at(w.x + w.w), y1 = at(w.y + w.h);
        w.x = at(w.x), w.y = at(w.y);
        w.w = std::max(1, x1 - w.x), w.h = std::max(1, y1 - w.y);
    }
    return words;
}

}  // namespace

std::string recognizerPath() {
    auto dir = executableDir();
    return programFile(dir ? *dir : std::string("."), "mervane-ocr");
}

std::unique_ptr<TextRecognizer> startAppTextRecognizer(std::function<void(std::int64_t)> onBacklog) {
    std::string worker = recognizerPath();
    std::error_code ec;
    if (!std::filesystem::exists(worker, ec)) {
        logAdd("Texterkennung nicht verfuegbar: %s fehlt", worker);
        return nullptr;
    }
    return std::make_unique<TextRecognizer>(TextRecognizerSetup{
        .store = appTextStore(),
        .config = [] { return *appConfig.get(); },
        .onBattery = onBattery,
        .workerPath = std::move(worker),
        .fullFrames = &appTextFrames(),
        .onBacklog = std::move(onBacklog),
    });
}

TextStore appTextStore() {
    return TextStore{
        .nextJob = dbNextTextJob,
        .storeWords = dbStoreScreenText,
        .markFailed = dbMarkTextAttemptFailed,
        .loadJpeg = dbLoadJPEG,
        .backlog = dbTextBacklog,
    };
}

// ---------------------------------------------------------------------------

RecognizerProcess::RecognizerProcess(std::string path, std::vector<std::string> languages)
    : path_(std::move(path)), languages_(std::move(languages)) {}

void RecognizerProcess::setLanguages(std::vector<std::string> languages) {
    if (languages == languages_) return;
    languages_ = std::move(languages);
    replaceChild(nullptr);
}

void RecognizerProcess::replaceChild(std::unique_ptr<ChildProcess> child) {
    std::unique_ptr<ChildProcess> old;
    {
        std::lock_guard lock(childMu_);
        old = std::exchange(child_, std::move(child));
        ready_ = false;
        if (stopped_ && child_) child_->kill();
    }
    // Killed and reaped outside the lock, so interrupt() never waits for it.
}

void RecognizerProcess::stop() {
    std::lock_guard lock(childMu_);
    stopped_ = true;
    if (child_) child_->kill();
}

std::int64_t RecognizerProcess::pid() const {
    std::lock_guard lock(childMu_);
    return child_ && ready_ ? child_->pid() : 0;
}

Status RecognizerProcess::ensureRunning(std::chrono::milliseconds timeout) {
    if (child_) return {};
    ChildOptions opts{.args = {}, .env = recognizerEnv, .idle = true};
    std::filesystem::path data = std::filesystem::path(path_).parent_path() / "tessdata";
    std::error_code ec;
    if (std::filesystem::is_directory(data, ec)) opts.args = {"--tessdata", data.string()};
    opts.args.insert(opts.args.end(), languages_.begin(), languages_.end());
    auto child = spawnChild(path_, opts);
    if (!child) return std::unexpected(child.error());
    replaceChild(std::move(*child));
    std::vector<std::uint8_t> body;
    auto head = receive(body, std::chrono::steady_clock::now() + timeout);
    if (head && head->kind == TextMessage::Ready) {
        std::lock_guard lock(childMu_);
        ready_ = true;
        return {};
    }
    replaceChild(nullptr);
    if (!head) return std::unexpected(head.error());
    if (head->kind == TextMessage::Failure) return fail(std::string(body.begin(), body.end()));
    return fail("texterkennung: unerwartete antwort beim start");
}

Result<TextMessageHead> RecognizerProcess::receive(std::vector<std::uint8_t>& body, ChildProcess::Deadline deadline) {
    std::array<std::uint8_t, textHeadBytes> headBytes{};
    if (auto s = child_->read(headBytes, deadline); !s) return std::unexpected(s.error());
    auto head = decodeTextHead(headBytes);
    if (!head) return std::unexpected(head.error());
    body.resize(head->bodyBytes);
    if (auto s = child_->read(body, deadline); !s) return std::unexpected(s.error());
    return head;
}

Result<std::vector<ScreenWord>> RecognizerProcess::exchange(std::span<const std::uint8_t> request,
                                                            ChildProcess::Deadline deadline) {
    if (auto s = child_->write(request, deadline); !s) return std::unexpected(s.error());
    std::vector<std::uint8_t> body;
    auto head = receive(body, deadline);
    if (!head) return std::unexpected(head.error());
    if (head->kind == TextMessage::Words) return decodeTextWords(body);
    if (head->kind == TextMessage::Failure) return fail(std::string(body.begin(), body.end()));
    return fail("texterkennung: unerwartete antwort");
}

Result<std::vector<ScreenWord>> RecognizerProcess::read(const GreyImage& frame, std::span<const TextRect> regions,
                                                        std::chrono::milliseconds timeout) {
    if (auto s = ensureRunning(timeout); !s) return std::unexpected(s.error());
    auto words = exchange(encodeTextRequest(frame, regions), std::chrono::steady_clock::now() + timeout);
    // After any failure the stream's state is unknown: start afresh.
    if (!words) replaceChild(nullptr);
    return words;
}

// ---------------------------------------------------------------------------

TextRecognizer::TextRecognizer(TextRecognizerSetup setup) : setup_(std::move(setup)) {
    process_ = std::make_unique<RecognizerProcess>(setup_.workerPath, setup_.config().OcrLanguages);
    if (setup_.fullFrames) setup_.fullFrames->setReader(true);
    thread_ = std::thread([this] { run(); });
}

TextRecognizer::~TextRecognizer() {
    requestStop();
    thread_.join();
    if (setup_.fullFrames) setup_.fullFrames->setReader(false);
}

void TextRecognizer::requestStop() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    wake_.notify_all();
    process_->stop();
}

std::int64_t TextRecognizer::workerPid() const { return process_->pid(); }

bool TextRecognizer::pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return !wake_.wait_for(lock, d, [&] { return stop_; });
}

bool TextRecognizer::stopping() const {
    std::lock_guard lock(mu_);
    return stop_;
}

void TextRecognizer::run() {
    // The thread stays at normal priority although its work is background
    // work: it takes the store's lock, and at idle priority a busy machine
    // would starve it while it holds the lock the capture loop and the quit
    // wait for. The recognizer process, where the cost lies, runs idle.
    while (!stopping()) {
        Config cfg = setup_.config();
        bool waiting = !cfg.OcrEnabled || (!cfg.OcrOnBattery && runsOnBattery());
        if (waiting || !step(cfg)) {
            if (!pause(setup_.idlePoll)) break;
        } else if (backoff_.count() > 0 && !pause(backoff_)) {
            break;
        }
    }
    process_->stop();  // the process ends with the thread
}

Result<GreyImage> TextRecognizer::frameOf(const TextJob& job) {
    if (setup_.fullFrames)
        if (auto full = setup_.fullFrames->take(job.id)) return std::move(*full);
    auto jpeg = setup_.store.loadJpeg(job.id);
    if (!jpeg) return std::unexpected(jpeg.error());
    auto image = decodeJpeg(*jpeg);
    if (!image) return std::unexpected(image.error());
    return toGrey(image->view());
}

Status TextRecognizer::readJob(const TextJob& job) {
    auto frame = frameOf(job);
    if (!frame) return std::unexpected(frame.error());
    TextReadPlan plan = history_.plan(*frame, job.monitorCount);
    std::vector<ScreenWord> words = plan.carried;
    if (plan.wholeFrame || !plan.regions.empty()) {
        auto read = process_->read(*frame, plan.regions, setup_.frameTimeout);
        if (!read) return std::unexpected(read.error());
        words = mergeTextRead(plan, std::move(*read));
    }
    if (auto s = setup_.store.storeWords(job.id, scaledTo(words, *frame, job)); !s) return s;
    history_.add(std::move(*frame), job.monitorCount, std::move(words));
    return {};
}

bool TextRecognizer::runsOnBattery() {
    auto now = std::chrono::steady_clock::now();
    if (now >= nextPowerCheck_) {
        onBattery_ = setup_.onBattery();
        nextPowerCheck_ = now + setup_.powerCheck;
    }
    return onBattery_;
}

bool TextRecognizer::step(const Config& cfg) {
    process_->setLanguages(cfg.OcrLanguages);
    auto job = setup_.store.nextJob();
    if (!job || !*job) {
        reportBacklog();
        return false;
    }
    if (auto started = process_->ensureRunning(setup_.frameTimeout); !started) {
        if (!startFailing_ && !stopping()) logAdd("Texterkennung kann nicht starten: %s", started.error().msg);
        startFailing_ = true;
        backoff_ = nextBackoff();
        return true;
    }
    startFailing_ = false;
    if (auto s = readJob(**job); !s) {
        // A read cut short by the quit is no fault of the screenshot.
        if (stopping()) return true;
        logAdd("Texterkennung fehlgeschlagen (Screenshot %d): %s", (*job)->id, s.error().msg);
        (void)setup_.store.markFailed((*job)->id);
        history_.clear();
        backoff_ = nextBackoff();
    } else {
        backoff_ = std::chrono::milliseconds(0);
    }
    reportBacklog();
    return true;
}

std::chrono::milliseconds TextRecognizer::nextBackoff() const {
    return std::min(setup_.maxBackoff, backoff_.count() ? backoff_ * 2 : setup_.firstBackoff);
}

void TextRecognizer::reportBacklog() {
    auto n = setup_.store.backlog();
    if (!n || *n == lastBacklog_) return;
    lastBacklog_ = *n;
    if (setup_.onBacklog) setup_.onBacklog(*n);
}
