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
#include "ui/widgets.h"
#include "views/gallerysearch.h"

// Which entries of a listing share a local calendar day, computed once per
// listing so that a selection does not recompute a day key per entry.
struct galleryDays {
    std::vector<int> dayOf;                // per entry: its day's number below
    std::vector<std::vector<int>> members;  // per day: its entries, ascending
};

struct galleryState {
    std::vector<DBScreenshot> entries;  // ascending capture time
    int idx = 0;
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
    std::shared_ptr<GallerySearcher> searcher;  // made by the first search
    std::vector<char> inScreenText;  // matches `entries`: found in the screen text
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

    // Makes imgSrc and loadErr match the entry at idx; reads nothing when
    // that entry's load was the last one attempted.
    void loadCurrent();
};

// A fresh state on the newest stored screenshot and the current month. The
// image is not loaded yet (loadCurrent).
galleryState newGalleryState();

// Day key -> index of the first entry with that local calendar day.
std::map<std::string, int> buildDayIndex(const std::vector<DBScreenshot>& list);
// Replaces the listing together with its day index and day groups.
void setListing(galleryState& st, std::vector<DBScreenshot> list);
// Shows a search's listing: the position is kept where the new listing is
// long enough, else the last entry.
void applySearchResult(galleryState& st, GallerySearchResult result);
// Recomputes dayEntries: every index whose day is that of the entry at idx.
void updateDayEntries(galleryState& st);
// Makes entry i current: idx, its image, its day.
void selectEntry(galleryState& st, int i);

ui::Dimensions drawGallery(const ui::Theme& th, galleryState& st, ui::Context& ctx);
ui::Dimensions drawZoomedImage(galleryState& st, ui::Context& ctx);
ui::Dimensions drawScrubbar(const ui::Theme& th, galleryState& st, ui::Context& ctx);
void scrubSeek(galleryState& st, double x, double trackWidth);
ui::Dimensions drawCalendar(const ui::Theme& th, galleryState& st, ui::Context& ctx);
ui::Dimensions drawCalCell(const ui::Theme& th, ui::Clickable& btn, const std::string& text, bool has,
                           bool isCurrent, bool isToday, ui::Context& ctx);
