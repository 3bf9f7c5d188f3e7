// The gallery view's drawing and per-frame handling: search row, info lines,
// image, timeline, calendar and controls.
#include "views/gallery.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "views/controls.h"
#include "views/galleryparts.h"
#include "views/mainwindow.h"

using namespace ui;
using namespace std::chrono_literals;
using namespace galleryparts;

namespace {

constexpr Color dimText = rgba(0xa0a0a0ff);
constexpr Color titleText = rgba(0x64beffff);
constexpr Color scrubBackground = rgba(0x1e1e1eff);
constexpr Color currentTick = rgba(0xdc4646ff);
constexpr Color otherTick = rgba(0x466eaac8);
constexpr std::size_t titleLimit = 90;
constexpr float minZoom = 0.1f, maxZoom = 20;
constexpr float maxScrollAmount = 1'000'000;
constexpr auto fastestSpeed = 100ms;
constexpr auto slowestSpeed = 5s;
constexpr auto searchPause = 250ms;
constexpr Color wordMark = rgba(0xffe0325a);
constexpr Color backlogText = rgba(0x8a6100ff);  // 5.5:1 on the white area

std::string timeText(TimePoint t) {
    std::tm tm = localTm(t);
    return fmt::format("{:04}-{:02}-{:02}  {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// At most 90 bytes, cut before a character that would not fit whole.
std::string shortTitle(const std::string& title) {
    if (title.size() <= titleLimit) return title;
    std::size_t cut = titleLimit;
    while (cut > 0 && isContinuationByte(title[cut])) --cut;
    return title.substr(0, cut) + "...";
}

std::string infoLine1(const galleryState& st) {
    if (st.entries.empty() || !hasCurrent(st)) return "Keine Screenshots - Aktualisieren druecken";
    const std::size_t i = std::size_t(st.idx);
    std::string zoom = st.zoom == 1 ? "" : fmt::sprintf("   Zoom: %.0f%%", 100 * double(st.zoom));
    return fmt::sprintf("[%d / %d]   %s   Sitzung: %s%s%s", st.idx + 1, entryCount(st),
                        timeText(st.entries.capturedAt(i)), st.shown ? st.shown->SessionName : "", zoom,
                        st.entries.inScreenText[i] ? "   Treffer im Bildschirmtext" : "");
}

std::string infoLine2(const galleryState& st) {
    if (st.entries.empty() || !hasCurrent(st) || !st.shown) return "";
    return st.shown->ProcessName + "  -  " + shortTitle(st.shown->WindowTitle);
}

// ---- Per-frame handling -----------------------------------------------------

// Starts a search once typing has paused, and shows the newest result
// that belongs to the text now in the box.
void handleSearch(galleryState& st, Context& ctx) {
    const std::string& text = st.searchEd.text();
    if (text != st.lastQuery) {
        st.lastQuery = text;
        st.searchDue = ctx.now + searchPause;
    }
    if (st.searchDue && ctx.now >= *st.searchDue) {
        st.searchDue.reset();
        if (!st.searcher) st.searcher = std::make_shared<GallerySearcher>(requestMainWindowRedraw);
        st.searcher->submit(st.lastQuery);
    }
    if (st.searchDue) ctx.invalidateAt(*st.searchDue);
    if (!st.searcher) return;
    if (auto backlog = st.searcher->takeTextBacklog()) st.textBacklog = *backlog;
    auto result = st.searcher->take();
    // A search's listing only while its text is still the one in the box.
    if (result && (result->kind != ListingKind::search || result->query == st.lastQuery))
        applySearchResult(st, std::move(*result));
}

void handleRefresh(galleryState& st) {
    if (auto result = runGallerySearch(st.listedQuery)) applySearchResult(st, std::move(*result));
}

void handleControls(galleryState& st, Context& ctx) {
    const int n = entryCount(st);
    if (st.prev.clicked(ctx) && n > 0) selectEntry(st, wrapped(st.idx - 1, n), -1);
    if (st.next.clicked(ctx) && n > 0) selectEntry(st, wrapped(st.idx + 1, n));
    if (st.play.clicked(ctx)) {
        st.playing = !st.playing;
        if (st.playing) st.nextAdvance = ctx.now + st.playSpeed;
    }
    if (st.faster.clicked(ctx) && st.playSpeed > fastestSpeed) st.playSpeed = st.playSpeed * 2 / 3;
    if (st.slower.clicked(ctx)) st.playSpeed = std::min<std::chrono::nanoseconds>(st.playSpeed * 3 / 2, slowestSpeed);
    if (st.refresh.clicked(ctx)) handleRefresh(st);
}

void advanceSlideShow(galleryState& st, Context& ctx) {
    const int n = entryCount(st);
    if (!st.playing || n == 0 || ctx.now <= st.nextAdvance) return;
    // The next interval starts once this image is shown, not when the frame began.
    const auto started = std::chrono::steady_clock::now();
    selectEntry(st, wrapped(st.idx + 1, n));
    st.nextAdvance = ctx.now + (std::chrono::steady_clock::now() - started) + st.playSpeed;
}

// ---- Layout -----------------------------------------------------------------

Dimensions centredText(Context& ctx, float sizeSp, Color c, std::string_view text) {
    Context area = ctx.with(exact(ctx.constraints.max));
    return Stack{.alignX = Align::Middle, .alignY = Align::Middle}.layout(area, {stacked([&](Context& l) {
        return label(l, {.sizeSp = sizeSp, .color = c, .align = Align::Middle}, text);
    })});
}

Dimensions searchRow(const Theme& th, galleryState& st, Context& ctx) {
    return Inset{6, 4, 12, 12}.layout(ctx, [&](Context& c) {
        return Flex{.align = Align::Middle}.layout(c, {
            rigid([&](Context& l) { return label(l, {.sizeSp = th.smallTextSize, .color = dimText}, "Suche:"); }),
            rigid([](Context& s) { return spacer(s, 8, 0); }),
            flexed(1, [&](Context& e) {
                return editor(e, th, st.searchEd, th.textSize, "Fenstertitel, Programm oder Bildschirmtext...");
            }),
            rigid([&](Context& l) {
                if (st.textBacklog <= 0) return Dimensions{};
                const std::string backlog = fmt::format("Texterkennung: {} offen", st.textBacklog);
                return Inset{0, 0, 12, 0}.layout(l, [&](Context& c) {
                    return label(c, {.sizeSp = th.smallTextSize, .color = backlogText, .maxLines = 1}, backlog);
                });
            }),
        });
    });
}

Dimensions infoBlock(const Theme& th, const galleryState& st, Context& ctx) {
    const std::string line1 = infoLine1(st), line2 = infoLine2(st);
    return Inset{4, 4, 12, 8}.layout(ctx, [&](Context& c) {
        auto line = [&](const std::string& text, Color color) {
            return rigid([&, color](Context& l) {
                return label(l, {.sizeSp = th.smallTextSize, .color = color, .maxLines = 1}, text);
            });
        };
        if (line2.empty()) return Flex{.axis = Axis::Vertical}.layout(c, {line(line1, dimText)});
        return Flex{.axis = Axis::Vertical}.layout(c, {line(line1, dimText), line(line2, titleText)});
    });
}

Dimensions imageArea(const Theme& th, galleryState& st, Context& ctx) {
    if (st.entries.empty()) return centredText(ctx, th.textSize, th.fg, "Keine Screenshots in der Datenbank");
    if (!st.loadErr.empty()) return centredText(ctx, th.textSize, errorTextColor, "Ladefehler: " + st.loadErr);
    Context area = ctx.with(exact(ctx.constraints.max));
    return drawZoomedImage(st, area);
}

Dimensions imageColumn(const Theme& th, galleryState& st, Context& ctx) {
    return Flex{.axis = Axis::Vertical}.layout(ctx, {
        rigid([&](Context& c) { return infoBlock(th, st, c); }),
        flexed(1, [&](Context& c) { return imageArea(th, st, c); }),
        rigid([&](Context& c) { return drawScrubbar(th, st, c); }),
    });
}

Dimensions middle(const Theme& th, galleryState& st, Context& ctx) {
    return Flex{}.layout(ctx, {
        flexed(1, [&](Context& c) { return imageColumn(th, st, c); }),
        rigid([&](Context& c) {
            Context column = c.with(exact({c.dp(190), c.constraints.max.y}));
            return drawCalendar(th, st, column);
        }),
    });
}

Dimensions speedLabel(const Theme& th, const galleryState& st, Context& ctx) {
    const double fps = 1e9 / double(st.playSpeed.count());
    return Inset::uniform(4).layout(ctx, [&](Context& c) {
        return label(c, {.sizeSp = th.smallTextSize, .color = secondaryTextColor, .maxLines = 1}, fmt::sprintf("%.1f fps", fps));
    });
}

Dimensions controlRow(const Theme& th, galleryState& st, Context& ctx) {
    auto btn = [&](Clickable& click, const char* text) {
        return rigid([&th, &click, text](Context& c) { return button(c, th, click, text); });
    };
    auto gap = [](float dp) { return rigid([dp](Context& c) { return spacer(c, dp, 0); }); };
    return Inset{8, 10, 12, 12}.layout(ctx, [&](Context& c) {
        return Flex{.align = Align::Middle}.layout(c, {
            btn(st.prev, "  <  "),
            gap(6),
            btn(st.play, st.playing ? "  Pause  " : "  Play  "),
            gap(6),
            btn(st.next, "  >  "),
            gap(20),
            btn(st.slower, " - "),
            gap(4),
            rigid([&](Context& l) { return speedLabel(th, st, l); }),
            gap(4),
            btn(st.faster, " + "),
            flexed(1, [](Context& f) { return Dimensions{f.constraints.min}; }),
            btn(st.refresh, "Aktualisieren"),
        });
    });
}

// ---- Image view -------------------------------------------------------------

// A translucent box over each found word, in the image's pixels.
void markWords(Context& ctx, const std::vector<RectF>& boxes) {
    for (const RectF& box : boxes)
        transformed(ctx, {box.x0, box.y0}, 1, [&] {
            fillRect(ctx, {int(std::ceil(box.width())), int(std::ceil(box.height()))}, wordMark);
        });
}

// Scale that fits an image into the area; 0 without an image.
float fitScale(const ui::Image& img, float w, float h) {
    if (img.width <= 0 || img.height <= 0) return 0;
    return std::min(w / float(img.width), h / float(img.height));
}

// Zooms by the wheel amount d about (px, py), keeping the image point under
// the pointer in place.
void zoomStep(galleryState& st, float f, float w, float h, float d, PointF at) {
    const float imgW = float(st.imgSrc.width), imgH = float(st.imgSrc.height);
    const float z0 = st.zoom;
    const float z1 = std::max(std::min((1 - 0.002f * d) * z0, maxZoom), minZoom);
    const float s0 = f * z0, s1 = f * z1;
    const float ox0 = (w - imgW * s0) / 2 + st.panX, oy0 = (h - imgH * s0) / 2 + st.panY;
    st.panX = at.x - (at.x - ox0) / s0 * s1 - (w - imgW * s1) / 2;
    st.panY = at.y - (at.y - oy0) / s0 * s1 - (h - imgH * s1) / 2;
    st.zoom = z1;
}

void handleImagePointer(galleryState& st, Context& ctx, float f, float w, float h) {
    for (const Event& e : ctx.events(&st.imgAreaTag)) {
        switch (e.type) {
        case Event::Type::Press:
            st.dragging = true;
            st.dragStart = e.pos;
            st.panAtDrag = {st.panX, st.panY};
            ctx.requestFocus(&st.imgAreaTag);
            break;
        case Event::Type::Release:
        case Event::Type::Cancel: st.dragging = false; break;
        case Event::Type::Drag:
            if (!st.dragging) break;
            st.panX = st.panAtDrag.x + e.pos.x - st.dragStart.x;
            st.panY = st.panAtDrag.y + e.pos.y - st.dragStart.y;
            break;
        case Event::Type::Scroll:
            if (e.scroll.y == 0) break;  // sideways scrolling is not taken
            if (f > 0) {
                zoomStep(st, f, w, h, std::clamp(e.scroll.y, -maxScrollAmount, maxScrollAmount), e.pos);
                ctx.invalidate();  // the info line above shows the zoom
            }
            ctx.requestFocus(&st.imgAreaTag);
            break;
        default: break;
        }
    }
}

void handleImageKeys(galleryState& st, Context& ctx) {
    if (!ctx.focused(&st.imgAreaTag)) return;
    for (const Event& e : ctx.events(&st.imgAreaTag)) {
        const int n = entryCount(st);
        if (e.type != Event::Type::Key || !e.keyDown || e.mods != 0 || n == 0) continue;
        if (e.key != Key::Left && e.key != Key::Right) continue;
        const int step = e.key == Key::Left ? -1 : 1;
        selectEntry(st, wrapped(st.idx + step, n), step);
        // The info lines above were laid out before this: show them anew.
        ctx.invalidate();
    }
}

// ---- Timeline ---------------------------------------------------------------

TimePoint capturedAt(const galleryState& st, int i) { return st.entries.capturedAt(std::size_t(i)); }

// ---- Calendar ---------------------------------------------------------------

constexpr Color calWeekday = rgba(0x787878ff);
constexpr Color calFooter = rgba(0x646464ff);
constexpr Color cellCurrent = rgba(0xc83c3cff);
constexpr Color cellToday = rgba(0x326432ff);
constexpr Color cellMarked = rgba(0x28468cc8);
constexpr Color cellNumber = rgba(0xdcdcdcff);
constexpr Color cellTodayEmpty = rgba(0x5a5a5aff);
constexpr Color cellEmpty = rgba(0x323232ff);
constexpr float calCellHeightDp = 26;
constexpr const char* monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* weekdayNames[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};

void switchMonth(galleryState& st, Context& ctx) {
    if (st.calPrevBtn.clicked(ctx) && --st.calMonth <= 0) {
        st.calMonth = 12;
        --st.calYear;
    }
    if (st.calNextBtn.clicked(ctx) && ++st.calMonth > 12) {
        st.calMonth = 1;
        ++st.calYear;
    }
}

// The shown month: its number of days and the column of its first day
// (Monday 0 to Sunday 6).
struct MonthGrid {
    int days = 0;
    int offset = 0;
};

MonthGrid monthGrid(int year, int month) {
    using namespace std::chrono;
    const year_month ym{std::chrono::year{year}, std::chrono::month{unsigned(month)}};
    const weekday first{sys_days{ym / 1}};
    return {int(unsigned((ym / last).day())), int((first.c_encoding() + 6) % 7)};
}

// Seven cells of equal width side by side.
Dimensions weekRow(Context& ctx, const std::function<Dimensions(Context&, int column)>& cell) {
    std::vector<FlexChild> cells;
    cells.reserve(7);
    for (int col = 0; col < 7; ++col) cells.push_back(flexed(1, [&cell, col](Context& c) { return cell(c, col); }));
    return Flex{}.layout(ctx, std::span<const FlexChild>(cells));
}

}  // namespace

// ---- Views ------------------------------------------------------------------

Dimensions drawGallery(const Theme& th, galleryState& st, Context& ctx) {
    handleSearch(st, ctx);
    handleControls(st, ctx);
    advanceSlideShow(st, ctx);

    Context view = ctx.with(exact(ctx.constraints.max));
    Dimensions d = Flex{.axis = Axis::Vertical}.layout(view, {
        rigid([&](Context& c) { return searchRow(th, st, c); }),
        flexed(1, [&](Context& c) { return middle(th, st, c); }),
        rigid([&](Context& c) { return controlRow(th, st, c); }),
    });
    if (st.playing && !st.entries.empty()) ctx.invalidateAt(st.nextAdvance);
    return d;
}

Dimensions drawZoomedImage(galleryState& st, Context& ctx) {
    const Point area = ctx.constraints.max;
    const float w = float(area.x), h = float(area.y);
    ctx.registerArea(&st.imgAreaTag, rectOf(area), hitPointer | hitScroll);
    handleImagePointer(st, ctx, fitScale(st.imgSrc, w, h), w, h);
    handleImageKeys(st, ctx);

    // Fitted to the image current now, which an arrow key may have changed.
    const float f = fitScale(st.imgSrc, w, h);
    if (f <= 0) return {area};
    const float imgW = float(st.imgSrc.width), imgH = float(st.imgSrc.height);
    const float s = f * st.zoom;
    const PointF origin{(w - imgW * s) / 2 + st.panX, (h - imgH * s) / 2 + st.panY};
    clipped(ctx, rectOf(area), [&] {
        transformed(ctx, origin, s, [&] {
            const RectF pixels{0, 0, imgW, imgH};
            clipped(ctx, pixels, [&] {
                drawImage(ctx, st.imgSrc, pixels);
                markWords(ctx, st.wordBoxes);
            });
        });
    });
    return {area};
}

Dimensions drawScrubbar(const Theme&, galleryState& st, Context& ctx) {
    const int h = ctx.dp(20), w = ctx.constraints.max.x;
    const double track = double(w - 8);
    for (const Event& e : ctx.events(&st.scrubTag)) {
        if (e.type != Event::Type::Press && e.type != Event::Type::Drag) continue;
        if (track > 0 && st.dayEntries.size() >= 2) {
            scrubSeek(st, double(e.pos.x), track);
            ctx.invalidate();
        }
    }
    ctx.registerArea(&st.scrubTag, rectOf({w, h}), hitPointer);
    fillRect(ctx, {w, h}, scrubBackground);
    if (st.dayEntries.size() > 1 && !st.entries.empty()) {
        const TimePoint first = capturedAt(st, st.dayEntries.front());
        const auto span = std::chrono::nanoseconds(capturedAt(st, st.dayEntries.back()) - first).count();
        if (span > 0) {
            for (int i : st.dayEntries) {
                const auto offset = std::chrono::nanoseconds(capturedAt(st, i) - first).count();
                const int p = int(double(offset) / double(span) * track);
                ctx.add(op::Fill{{float(p + 4), 2, float(p + 6), float(h - 2)}, i == st.idx ? currentTick : otherTick});
            }
        }
    }
    return {{w, h}};
}

void scrubSeek(galleryState& st, double x, double trackWidth) {
    if (st.dayEntries.empty()) return;
    const TimePoint first = capturedAt(st, st.dayEntries.front());
    const auto span = std::chrono::nanoseconds(capturedAt(st, st.dayEntries.back()) - first);
    if (span < 1ns) return;
    const double fraction = std::clamp((x - 4) / trackWidth, 0.0, 1.0);
    const TimePoint target = first + std::chrono::nanoseconds(std::int64_t(double(span.count()) * fraction));
    int best = st.dayEntries.front();
    auto bestDistance = std::chrono::abs(target - capturedAt(st, best));
    for (int i : st.dayEntries) {
        auto distance = std::chrono::abs(target - capturedAt(st, i));
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    if (best != st.idx) selectEntry(st, best);
}

Dimensions drawCalendar(const Theme& th, galleryState& st, Context& ctx) {
    switchMonth(st, ctx);
    const MonthGrid grid = monthGrid(st.calYear, st.calMonth);
    const std::string today = dayKeyOf(localDayNumber(ctx.now));
    const std::string current = hasCurrent(st) ? dayKeyOf(localDayNumber(capturedAt(st, st.idx))) : "";
    const std::string title = fmt::format("{} {:04}", monthNames[st.calMonth - 1], st.calYear);
    const float small = th.smallTextSize;

    auto dayCell = [&](Context& c, int k) {
        const int d = k - grid.offset + 1;
        Clickable& btn = st.calDayBtns[std::size_t(k)];
        if (d < 1 || d > grid.days) {
            while (btn.clicked(c)) {
            }
            return Dimensions{{c.constraints.max.x, c.dp(calCellHeightDp)}};
        }
        const std::string key = fmt::format("{:04}-{:02}-{:02}", st.calYear, st.calMonth, d);
        auto found = st.calDayIdx.find(key);
        const bool has = found != st.calDayIdx.end();
        bool clicked = false;
        while (btn.clicked(c)) clicked = true;
        if (clicked && has) {
            selectEntry(st, found->second);
            c.invalidate();
        }
        return drawCalCell(th, btn, std::to_string(d), has, key == current, key == today, c);
    };

    std::vector<FlexChild> rows;
    rows.push_back(rigid([&](Context& c) {
        return Flex{.align = Align::Middle}.layout(c, {
            rigid(smallBtn(th, st.calPrevBtn, "<")),
            flexed(1, [&](Context& l) {
                return label(l, {.sizeSp = small, .color = secondaryTextColor, .align = Align::Middle, .maxLines = 1}, title);
            }),
            rigid(smallBtn(th, st.calNextBtn, ">")),
        });
    }));
    rows.push_back(rigid([](Context& c) { return spacer(c, 0, 4); }));
    rows.push_back(rigid([&](Context& c) {
        return weekRow(c, [&](Context& l, int col) {
            return label(l, {.sizeSp = small, .color = calWeekday, .align = Align::Middle, .maxLines = 1},
                         weekdayNames[col]);
        });
    }));
    rows.push_back(rigid([](Context& c) { return spacer(c, 0, 2); }));
    for (int row = 0; row < 6; ++row)
        rows.push_back(rigid([&, row](Context& c) {
            return weekRow(c, [&, row](Context& cell, int col) { return dayCell(cell, row * 7 + col); });
        }));
    rows.push_back(flexed(1, [](Context& c) { return Dimensions{c.constraints.min}; }));
    rows.push_back(rigid([&](Context& c) {
        return Inset{6, 4, 0, 0}.layout(c, [&](Context& l) {
            return label(l, {.sizeSp = small, .color = calFooter, .align = Align::Middle, .maxLines = 1},
                         fmt::format("{} Tage gespeichert", st.calDayIdx.size()));
        });
    }));
    Context column = ctx.with(exact(ctx.constraints.max));
    return Inset::uniform(6).layout(column, [&](Context& c) {
        Context inner = c.with(exact(c.constraints.max));
        return Flex{.axis = Axis::Vertical}.layout(inner, std::span<const FlexChild>(rows));
    });
}

Dimensions drawCalCell(const Theme& th, Clickable& btn, const std::string& text, bool has, bool isCurrent,
                       bool isToday, Context& ctx) {
    const Point size{ctx.constraints.max.x, ctx.dp(calCellHeightDp)};
    Context cell = ctx.with(exact(size));
    auto number = [&](Context& c, Color color) {
        return Stack{.alignX = Align::Middle, .alignY = Align::Middle}.layout(c, {stacked([&](Context& l) {
            return label(l, {.sizeSp = th.smallTextSize, .color = color, .maxLines = 1}, text);
        })});
    };
    if (!has) return number(cell, isToday ? cellTodayEmpty : cellEmpty);
    return btn.layout(cell, [&](Context& c) {
        fillRect(c, size, isCurrent ? cellCurrent : isToday ? cellToday : cellMarked);
        return number(c, cellNumber);
    });
}
