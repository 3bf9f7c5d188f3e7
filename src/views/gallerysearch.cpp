// The gallery's background search, its following of the store, and its
// word boxes.
#include "views/gallerysearch.h"

#include <utility>

#include "core/textindex.h"

std::optional<GallerySearchResult> runGallerySearch(const std::string& query) {
    auto listing = dbListShots(query);
    if (!listing) return std::nullopt;
    return GallerySearchResult{query, std::move(*listing), ListingKind::search, {}};
}

GallerySearcher::GallerySearcher(std::function<void()> wake, std::chrono::milliseconds followEvery)
    : wake_(std::move(wake)), followEvery_(followEvery), thread_([this](std::stop_token stop) { run(stop); }) {}

GallerySearcher::~GallerySearcher() {
    thread_.request_stop();
    cv_.notify_all();
}

void GallerySearcher::submit(std::string query) {
    {
        std::lock_guard lock(mu_);
        queued_ = std::move(query);
    }
    cv_.notify_all();
}

void GallerySearcher::follow(std::string query, StoreMark mark) {
    std::lock_guard lock(mu_);
    followed_.emplace(std::move(query), mark);
}

std::optional<GallerySearchResult> GallerySearcher::take() {
    std::lock_guard lock(mu_);
    return std::exchange(done_, std::nullopt);
}

std::optional<std::int64_t> GallerySearcher::takeTextBacklog() {
    std::lock_guard lock(mu_);
    return std::exchange(backlog_, std::nullopt);
}

void GallerySearcher::countBacklog(std::unique_lock<std::mutex>& lock) {
    running_ = true;
    lock.unlock();
    auto backlog = dbTextBacklog();
    lock.lock();
    running_ = false;
    if (!backlog) return;
    backlog_ = *backlog;
    lock.unlock();
    wake_();
    lock.lock();
}

bool GallerySearcher::busy() const {
    std::lock_guard lock(mu_);
    return queued_ || running_;
}

std::optional<GallerySearchResult> GallerySearcher::followUp(const std::string& query, StoreMark mark) {
    auto since = dbShotsSince(query, mark);
    if (!since) return std::nullopt;
    if (since->rowsGone) {
        // A deletion in steps changes the store every second: relisting a
        // long listing each time would keep the store busy, so the next
        // relisting waits ten times as long as this one took.
        const auto started = std::chrono::steady_clock::now();
        if (started < nextRelisting_) return std::nullopt;
        auto relisted = runGallerySearch(query);
        if (relisted) relisted->kind = ListingKind::relisted;
        nextRelisting_ = started + 10 * (std::chrono::steady_clock::now() - started);
        return relisted;
    }
    if (since->mark == mark) return std::nullopt;
    return GallerySearchResult{query, {std::move(since->added), since->mark}, ListingKind::appended, mark};
}

void GallerySearcher::run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    countBacklog(lock);
    while (!stop.stop_requested()) {
        cv_.wait_for(lock, stop, followEvery_, [this] { return queued_.has_value(); });
        if (stop.stop_requested()) return;
        std::optional<GallerySearchResult> result;
        running_ = true;
        if (queued_) {
            std::string query = std::move(*std::exchange(queued_, std::nullopt));
            lock.unlock();
            result = runGallerySearch(query);
        } else if (followed_ && !done_) {
            // Only once the last result is taken: a follow-up must not
            // replace a search's listing that no frame has shown yet.
            auto [query, mark] = *followed_;
            lock.unlock();
            result = followUp(query, mark);
        } else {
            running_ = false;
            continue;
        }
        lock.lock();
        running_ = false;
        if (!result) continue;
        done_ = std::move(result);
        lock.unlock();
        wake_();
        lock.lock();
        countBacklog(lock);
    }
}

std::vector<ui::RectF> matchedWordBoxes(std::int64_t id, const std::string& query) {
    auto matched = dbMatchedWords(id, query);
    if (!matched || matched->empty()) return {};
    auto words = dbScreenWords(id);
    if (!words) return {};
    std::vector<ui::RectF> boxes;
    for (std::size_t i : *matched) {
        if (i >= words->size()) continue;
        const ScreenWord& w = (*words)[i];
        boxes.push_back(ui::RectF{float(w.x), float(w.y), float(w.x + w.w), float(w.y + w.h)});
    }
    return boxes;
}
