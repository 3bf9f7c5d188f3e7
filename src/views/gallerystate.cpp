// The gallery's state: its listing with the day index, how listings from
// the search thread replace or extend it, and the loading of the current
// entry.
#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "base/localclock.h"
#include "core/imaging.h"
#include "views/gallery.h"
#include "views/galleryparts.h"
#include "views/mainwindow.h"

using namespace galleryparts;

namespace galleryparts {

std::tm localTm(TimePoint t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    return localCalendar(tt);
}

int localDayNumber(TimePoint t) {
    std::tm tm = localTm(t);
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

std::string dayKeyOf(int dayNumber) {
    return fmt::format("{:04}-{:02}-{:02}", dayNumber / 10000, dayNumber / 100 % 100, dayNumber % 100);
}

}  // namespace galleryparts

namespace {

// The first instant of the local day after the one of `t`, in Unix
// milliseconds; just after `t` when the calendar cannot tell.
std::int64_t nextLocalMidnightMs(TimePoint t) {
    std::tm tm = localTm(t);
    tm.tm_mday += 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;  // the next midnight may lie across a daylight-saving change
    const std::time_t next = std::mktime(&tm);
    return next == -1 ? unixMillis(t) + 1 : std::int64_t(next) * 1000;
}

struct DayIndexing {
    std::map<std::string, int> first;
    galleryDays days;
};

// Each day's first entry and its key. The listing is in capture order, so
// the calendar is asked once per day and the day's end found by bisection.
DayIndexing indexDays(const ShotList& list) {
    DayIndexing out;
    const auto& times = list.capturedMs;
    int lastNumber = -1;
    for (std::size_t i = 0; i < list.size();) {
        const TimePoint t = list.capturedAt(i);
        const int number = localDayNumber(t);
        if (number != lastNumber) {
            out.days.starts.push_back(int(i));
            out.first.emplace(dayKeyOf(number), int(i));
            lastNumber = number;
        }
        const auto end = std::lower_bound(times.begin() + std::ptrdiff_t(i) + 1, times.end(), nextLocalMidnightMs(t));
        i = std::size_t(end - times.begin());
    }
    return out;
}

void reindexDays(galleryState& st) {
    DayIndexing ix = indexDays(st.entries);
    st.calDayIdx = std::move(ix.first);
    st.days = std::move(ix.days);
}

// The listing the search thread keeps current from now on.
void followListing(const galleryState& st) {
    if (st.searcher) st.searcher->follow(st.listedQuery, st.listedMark);
}

// Shows what idx points at in a new listing.
void afterNewListing(galleryState& st) {
    st.loadCurrent();
    updateDayEntries(st);
}

}  // namespace

std::map<std::string, int> buildDayIndex(const ShotList& list) { return indexDays(list).first; }

void setListing(galleryState& st, ShotList list) {
    st.entries = std::move(list);
    reindexDays(st);
}

void updateDayEntries(galleryState& st) {
    st.dayEntries.clear();
    if (!hasCurrent(st)) return;
    if (st.days.starts.empty()) reindexDays(st);
    const std::vector<int>& starts = st.days.starts;
    const auto day = std::upper_bound(starts.begin(), starts.end(), st.idx) - 1;
    const int end = day + 1 == starts.end() ? entryCount(st) : *(day + 1);
    for (int i = *day; i < end; ++i) st.dayEntries.push_back(i);
}

void selectEntry(galleryState& st, int i, int direction) {
    st.idx = i;
    st.stepDirection = direction;
    st.loadCurrent();
    updateDayEntries(st);
}

namespace {

void showSearch(galleryState& st, GallerySearchResult& result) {
    setListing(st, std::move(result.listing.shots));
    st.listedMark = result.listing.mark;
    st.listedQuery = std::move(result.query);
    const int n = entryCount(st);
    st.idx = std::clamp(st.idx, 0, std::max(n - 1, 0));
    // The same screenshot may now show other words.
    st.loaded = 0;
    afterNewListing(st);
}

// The index of screenshot `id` captured at `ms`, else of the first one
// captured after it, in a listing that may lack it.
int indexOf(const ShotList& list, std::int64_t id, std::int64_t ms) {
    auto at = std::lower_bound(list.capturedMs.begin(), list.capturedMs.end(), ms);
    std::size_t i = std::size_t(at - list.capturedMs.begin());
    for (std::size_t j = i; j < list.size() && list.capturedMs[j] == ms; ++j)
        if (list.ids[j] == id) return int(j);
    return int(std::min(i, list.size() - (list.empty() ? 0 : 1)));
}

void showRelisting(galleryState& st, GallerySearchResult& result) {
    if (result.query != st.listedQuery) return;
    const bool had = hasCurrent(st);
    const std::size_t cur = std::size_t(st.idx);
    const std::int64_t id = had ? st.entries.ids[cur] : 0, ms = had ? st.entries.capturedMs[cur] : 0;
    setListing(st, std::move(result.listing.shots));
    st.listedMark = result.listing.mark;
    st.idx = had ? indexOf(st.entries, id, ms) : std::max(entryCount(st) - 1, 0);
    afterNewListing(st);
}

void showAdded(galleryState& st, GallerySearchResult& result) {
    if (result.query != st.listedQuery || result.appendTo != st.listedMark) return;
    ShotList& added = result.listing.shots;
    if (!added.empty() && !st.entries.empty() && added.capturedMs.front() < st.entries.capturedMs.back()) {
        // Captured before the last one listed (the clock went back): the
        // whole listing again, in order.
        st.searcher->submit(st.listedQuery);
        return;
    }
    st.listedMark = result.listing.mark;
    if (added.empty()) return;
    const bool wasEmpty = st.entries.empty();
    st.entries.append(added);
    reindexDays(st);
    if (wasEmpty) st.idx = entryCount(st) - 1;
    afterNewListing(st);
}

}  // namespace

void applySearchResult(galleryState& st, GallerySearchResult result) {
    switch (result.kind) {
    case ListingKind::search: showSearch(st, result); break;
    case ListingKind::relisted: showRelisting(st, result); break;
    case ListingKind::appended: showAdded(st, result); break;
    }
    followListing(st);
}

galleryState newGalleryState() {
    galleryState st;
    std::tm now = localTm(ui::Clock::now());
    st.calYear = now.tm_year + 1900;
    st.calMonth = now.tm_mon + 1;
    if (auto listing = dbListShots("")) {
        setListing(st, std::move(listing->shots));
        st.listedMark = listing->mark;
    }
    if (!st.entries.empty()) st.idx = entryCount(st) - 1;
    updateDayEntries(st);
    st.searcher = std::make_shared<GallerySearcher>(requestMainWindowRedraw);
    followListing(st);
    return st;
}

namespace {

// Screenshots found deleted in one selection before it gives up and shows
// the error; the search thread relists within a second anyway.
constexpr int maxSkippedPerSelection = 32;

// Drops the entry at idx, which is gone from the store, and moves idx to
// the next one in the direction of the step.
void dropCurrent(galleryState& st) {
    st.entries.erase(std::size_t(st.idx), std::size_t(st.idx) + 1);
    const int n = entryCount(st);
    st.idx = n == 0 ? 0 : wrapped(st.idx + (st.stepDirection < 0 ? -1 : 0), n);
}

}  // namespace

void galleryState::loadCurrent() {
    bool dropped = false;
    for (int skipped = 0;; ++skipped) {
        if (!hasCurrent(*this)) {
            loaded = 0;
            loadErr.clear();
            shown.reset();
            break;
        }
        const std::int64_t id = entries.ids[std::size_t(idx)];
        if (id == loaded) break;
        auto details = dbShotDetails(id);
        if (details && !*details && skipped < maxSkippedPerSelection) {
            dropCurrent(*this);
            dropped = true;
            continue;
        }
        loadShot(id, std::move(details));
        break;
    }
    if (dropped) reindexDays(*this);
}

void galleryState::loadShot(std::int64_t id, Result<std::optional<DBScreenshot>> details) {
    zoom = 1;
    panX = panY = 0;
    // Set before reading, so a failed screenshot is not read again every frame.
    loaded = id;
    wordBoxes.clear();
    shown.reset();
    if (!details) {
        loadErr = details.error().msg;
        return;
    }
    shown = std::move(*details);
    auto bytes = dbLoadJPEG(id);
    if (!bytes) {
        loadErr = bytes.error().msg;
        return;
    }
    auto decoded = decodeJpeg(*bytes);
    if (!decoded) {
        loadErr = decoded.error().msg;
        return;
    }
    imgSrc.assign(decoded->width, decoded->height, std::move(decoded->pixels));
    loadErr.clear();
    if (entries.inScreenText[std::size_t(idx)]) wordBoxes = matchedWordBoxes(id, listedQuery);
}
