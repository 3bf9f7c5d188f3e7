#pragma once
// The gallery view: one stored screenshot at a time with its time, session,
// program and window title; search, stepping, slide show, zoom and pan, a
// timeline of the current day and a month calendar.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/shotlist.h"
#include "ui/widgets.h"
#include "views/gallerysearch.h"

// Where each local calendar day of a listing starts: the listing is in
// capture order, so a day's entries lie side by side.
struct galleryDays {
    std::vector<int> starts;  // per day, ascending: the index of its first entry
};

struct galleryState {
    ShotList entries;  // ascending capture time
    int idx = 0;
    std::optional<DBScreenshot> shown;  // the texts of the entry at idx, read with its image
    StoreMark listedMark;               // the store as the listing saw it
    bool playing = false;
    std::chrono::nanoseconds playSpeed{std::chrono::milliseconds(500)};
    ui::TimePoint nextAdvance{};
    std::int64_t loaded = 0;  // ID whose image load was last attempted
    ui::Image imgSrc;
    std::string loadErr;
    ui::Editor searchEd;
    std::string lastQuery;    // the search text as last typed
    std::string listedQuery;  // the search the listing shows
    std::optional<ui::TimePoint> searchDue;  // typing pauses this long before a search starts
    std::shared_ptr<GallerySearcher> searcher;  // searches and follows the store
    std::vector<ui::RectF> wordBoxes;  // the found words on the shown image, in its pixels
    std::int64_t textBacklog = 0;
    int calYear = 1970;
    int calMonth = 1;  // 1 to 12
    ui::Clickable calPrevBtn, calNextBtn;
    std::array<ui::Clickable, 42> calDayBtns;
    std::map<std::string, int> calDayIdx;  // day key -> earliest index of that day
    std::vector<int> dayEntries;           // indices of the current entry's day
    int scrubTag = 0;                      // the timeline's input identity (its address)
    ui::Clickable prev, next, play, faster, slower, refresh;
    float zoom = 1;
    float panX = 0, panY = 0;
    int imgAreaTag = 0;  // the image area's input and focus identity (its address)
    bool dragging = false;
    ui::PointF dragStart;
    ui::PointF panAtDrag;
    galleryDays days;  // matches `entries`; replaced together with it

    int stepDirection = 1;  // the way the last step went: a vanished entry is skipped that way

    // Makes imgSrc, shown and loadErr match the entry at idx; reads nothing
    // when that entry's load was the last one attempted. An entry deleted
    // since the listing is dropped and the next one in stepDirection taken.
    void loadCurrent();

private:
    // Reads the image of entry `id` whose texts (or failure) are `details`.
    void loadShot(std::int64_t id, Result<std::optional<DBScreenshot>> details);
};

// A fresh state on the newest stored screenshot and the current month. The
// image is not loaded yet (loadCurrent).
galleryState newGalleryState();

// Day key -> index of the first entry with that local calendar day.
std::map<std::string, int> buildDayIndex(const ShotList& list);
// Replaces the listing together with its day index and day groups.
void setListing(galleryState& st, ShotList list);
// Shows a listing from the search thread. A search's keeps the position
// where it is long enough, else takes the last entry; a relisting keeps
// the shown screenshot (or the next one still stored); added screenshots
// go at the end.
void applySearchResult(galleryState& st, GallerySearchResult result);
// Recomputes dayEntries: every index whose day is that of the entry at idx.
void updateDayEntries(galleryState& st);
// Makes entry i current: idx, its image, its day. `direction` is the way
// the step went (-1 back, 1 forward).
void selectEntry(galleryState& st, int i, int direction = 1);

ui::Dimensions drawGallery(const ui::Theme& th, galleryState& st, ui::Context& ctx);
ui::Dimensions drawZoomedImage(galleryState& st, ui::Context& ctx);
ui::Dimensions drawScrubbar(const ui::Theme& th, galleryState& st, ui::Context& ctx);
void scrubSeek(galleryState& st, double x, double trackWidth);
ui::Dimensions drawCalendar(const ui::Theme& th, galleryState& st, ui::Context& ctx);
ui::Dimensions drawCalCell(const ui::Theme& th, ui::Clickable& btn, const std::string& text, bool has,
                           bool isCurrent, bool isToday, ui::Context& ctx);
