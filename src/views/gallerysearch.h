#pragma once
// The gallery's listings off the UI thread: the latest search runs on a
// thread of its own, its listing is picked up by a later frame; between
// searches the thread follows the store (new screenshots, deleted ones).
// And the boxes of the words a search found on the shown screenshot.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/shotlist.h"
#include "ui/geom.h"

enum class ListingKind {
    search,    // a new search text or "Aktualisieren": the position is kept
    relisted,  // the same search again after screenshots were deleted: the shown one is kept
    appended,  // the screenshots stored after `appendTo`, to go at the end
};

struct GallerySearchResult {
    std::string query;
    ShotListing listing;
    ListingKind kind = ListingKind::search;
    StoreMark appendTo;  // for `appended`: the listing these rows follow
};

// The listing for `query` (every screenshot when empty); nothing when the
// store fails.
std::optional<GallerySearchResult> runGallerySearch(const std::string& query);

class GallerySearcher {
public:
    // `wake` is called on the search thread when a result is ready; the
    // store is looked at every `followEvery` between searches.
    explicit GallerySearcher(std::function<void()> wake,
                             std::chrono::milliseconds followEvery = std::chrono::seconds(1));
    ~GallerySearcher();
    GallerySearcher(const GallerySearcher&) = delete;
    GallerySearcher& operator=(const GallerySearcher&) = delete;

    // Replaces any query not started yet.
    void submit(std::string query);
    // The listing shown now, which the thread keeps current.
    void follow(std::string query, StoreMark mark);
    // The newest finished result, once.
    std::optional<GallerySearchResult> take();
    // The number of screenshots whose text is not read yet, once counted
    // anew (at the start, after each search and each change of the store).
    std::optional<std::int64_t> takeTextBacklog();
    // True while a query waits or runs, or the backlog is counted.
    bool busy() const;

private:
    void run(std::stop_token stop);
    // Counts the backlog, which a store of long unread screenshots takes a
    // while for, after the listing is out; called and returning locked.
    void countBacklog(std::unique_lock<std::mutex>& lock);
    // What changed in the store since the followed listing; nothing when
    // nothing did.
    std::optional<GallerySearchResult> followUp(const std::string& query, StoreMark mark);

    std::function<void()> wake_;
    std::chrono::milliseconds followEvery_;
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::optional<std::string> queued_;
    std::optional<std::pair<std::string, StoreMark>> followed_;
    bool running_ = false;
    std::optional<GallerySearchResult> done_;
    std::optional<std::int64_t> backlog_;
    std::chrono::steady_clock::time_point nextRelisting_{};  // only on the search thread
    std::jthread thread_;  // last: started after, stopped before the members it uses
};

// The boxes, in the stored image's pixels, of the words `query` matched on
// screenshot `id`.
std::vector<ui::RectF> matchedWordBoxes(std::int64_t id, const std::string& query);
