#pragma once
// The gallery's search off the UI thread: the latest query runs on a thread
// of its own, its listing is picked up by a later frame; and the boxes of
// the words a search found on the shown screenshot.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/db.h"
#include "ui/geom.h"

struct GallerySearchResult {
    std::string query;
    std::vector<DBScreenshot> entries;  // ascending capture time
    std::vector<char> inScreenText;     // per entry: the match is in the screen text
    std::int64_t textBacklog = 0;       // screenshots whose text is not read yet
};

// The listing for `query` (every screenshot when empty); nothing when the
// store fails.
std::optional<GallerySearchResult> runGallerySearch(const std::string& query);

class GallerySearcher {
public:
    // `wake` is called on the search thread when a result is ready.
    explicit GallerySearcher(std::function<void()> wake);
    ~GallerySearcher();
    GallerySearcher(const GallerySearcher&) = delete;
    GallerySearcher& operator=(const GallerySearcher&) = delete;

    // Replaces any query not started yet.
    void submit(std::string query);
    // The newest finished result, once.
    std::optional<GallerySearchResult> take();
    // True while a query waits or runs.
    bool busy() const;

private:
    void run(std::stop_token stop);

    std::function<void()> wake_;
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::optional<std::string> queued_;
    bool running_ = false;
    std::optional<GallerySearchResult> done_;
    std::jthread thread_;  // last: started after, stopped before the members it uses
};

// The boxes, in the stored image's pixels, of the words `query` matched on
// screenshot `id`.
std::vector<ui::RectF> matchedWordBoxes(std::int64_t id, const std::string& query);
