// The gallery's background search and its word boxes.
#include "views/gallerysearch.h"

#include <utility>

#include "core/textindex.h"

std::optional<GallerySearchResult> runGallerySearch(const std::string& query) {
    GallerySearchResult result{query, {}, {}, dbTextBacklog().value_or(0)};
    if (query.empty()) {
        auto all = dbList();
        if (!all) return std::nullopt;
        result.entries = std::move(*all);
        result.inScreenText.assign(result.entries.size(), 0);
        return result;
    }
    auto hits = dbSearch(query, SearchOrder::oldestFirst);
    if (!hits) return std::nullopt;
    result.entries.reserve(hits->size());
    result.inScreenText.reserve(hits->size());
    for (SearchHit& hit : *hits) {
        result.entries.push_back(std::move(hit.shot));
        result.inScreenText.push_back(hit.inScreenText ? 1 : 0);
    }
    return result;
}

GallerySearcher::GallerySearcher(std::function<void()> wake)
    : wake_(std::move(wake)), thread_([this](std::stop_token stop) { run(stop); }) {}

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

std::optional<GallerySearchResult> GallerySearcher::take() {
    std::lock_guard lock(mu_);
    return std::exchange(done_, std::nullopt);
}

bool GallerySearcher::busy() const {
    std::lock_guard lock(mu_);
    return queued_ || running_;
}

void GallerySearcher::run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (cv_.wait(lock, stop, [this] { return queued_.has_value(); })) {
        std::string query = std::move(*std::exchange(queued_, std::nullopt));
        running_ = true;
        lock.unlock();
        auto result = runGallerySearch(query);
        lock.lock();
        running_ = false;
        if (result) done_ = std::move(result);
        lock.unlock();
        wake_();
        lock.lock();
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
