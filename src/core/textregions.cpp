// Change detection for the text recognizer on a grid of cells, and the
// carry-over of the words outside the changed area.
#include "core/textregions.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

// A pixel counts as changed above this grey difference: stored frames are
// JPEGs, whose unchanged blocks decode alike but whose edges flicker a little.
constexpr int changedLevel = 24;
// A cell changed when this many of its pixels did; one stray pixel is noise.
constexpr int changedPixels = 2;
// A cell may hold text when its grey spans this much.
constexpr int inkContrast = 48;
// A row of a cell with text in it crosses from light to dark this often.
constexpr int textCrossings = 3;
// Moved content matches its old place but for JPEG noise, which is larger
// than between frames that did not move (other block boundaries): a pixel
// matches within this difference, and 2 % of them may miss.
constexpr int shiftedLevel = 64;
// A changed area of this many cell rows or more may be a scrolled one.
constexpr int minScrollCells = 4;
// Blank cell columns a line of text may have inside it: none, since a
// cell is wider than the space between words; a blank cell ends the line.
constexpr int lineGapCells = 0;

struct Grid {
    int columns = 0, rows = 0;
    std::vector<std::uint8_t> cells;
    bool at(int c, int r) const { return c >= 0 && r >= 0 && c < columns && r < rows && cells[r * columns + c]; }
};

Grid emptyGrid(const GreyImage& frame) {
    Grid g;
    g.columns = (frame.width + textCellSize - 1) / textCellSize;
    g.rows = (frame.height + textCellSize - 1) / textCellSize;
    g.cells.assign(static_cast<std::size_t>(g.columns) * g.rows, 0);
    return g;
}

Grid changedCells(const GreyImage& previous, const GreyImage& current) {
    Grid g = emptyGrid(current);
    std::vector<int> counts(g.columns);
    for (int r = 0; r < g.rows; ++r) {
        std::fill(counts.begin(), counts.end(), 0);
        int yEnd = std::min(current.height, (r + 1) * textCellSize);
        for (int y = r * textCellSize; y < yEnd; ++y) {
            const std::uint8_t* a = previous.row(y);
            const std::uint8_t* b = current.row(y);
            for (int x = 0; x < current.width; ++x)
                counts[x / textCellSize] += std::abs(int(a[x]) - int(b[x])) > changedLevel;
        }
        for (int c = 0; c < g.columns; ++c) g.cells[r * g.columns + c] = counts[c] >= changedPixels;
    }
    return g;
}

// The most light/dark changes along one pixel row of each cell, against
// the middle of the cell's grey range: text crosses it again and again, the
// edge of a panel or a bar once or never.
std::vector<int> rowCrossings(const GreyImage& frame, int r, const std::vector<int>& middle) {
    std::vector<int> most(middle.size(), 0);
    int yEnd = std::min(frame.height, (r + 1) * textCellSize);
    for (int y = r * textCellSize; y < yEnd; ++y) {
        const std::uint8_t* p = frame.row(y);
        for (int x0 = 0; x0 < frame.width; x0 += textCellSize) {
            int c = x0 / textCellSize, crossings = 0;
            bool dark = p[x0] < middle[c];
            for (int x = x0 + 1; x < std::min(frame.width, x0 + textCellSize); ++x) {
                bool d = p[x] < middle[c];
                crossings += d != dark;
                dark = d;
            }
            most[c] = std::max(most[c], crossings);
        }
    }
    return most;
}

Grid inkCells(const GreyImage& frame) {
    Grid g = emptyGrid(frame);
    std::vector<std::uint8_t> lo(g.columns), hi(g.columns);
    std::vector<int> middle(g.columns);
    for (int r = 0; r < g.rows; ++r) {
        std::fill(lo.begin(), lo.end(), 255);
        std::fill(hi.begin(), hi.end(), 0);
        int yEnd = std::min(frame.height, (r + 1) * textCellSize);
        for (int y = r * textCellSize; y < yEnd; ++y) {
            const std::uint8_t* p = frame.row(y);
            for (int x = 0; x < frame.width; ++x) {
                int c = x / textCellSize;
                lo[c] = std::min(lo[c], p[x]);
                hi[c] = std::max(hi[c], p[x]);
            }
        }
        for (int c = 0; c < g.columns; ++c) middle[c] = (lo[c] + hi[c] + 1) / 2;
        std::vector<int> crossings = rowCrossings(frame, r, middle);
        for (int c = 0; c < g.columns; ++c)
            g.cells[r * g.columns + c] = hi[c] - lo[c] >= inkContrast && crossings[c] >= textCrossings;
    }
    return g;
}

// A rectangle of cells, bounds inclusive.
struct CellBox {
    int c0, r0, c1, r1;
};

// The bounding boxes of the 8-connected groups of changed cells.
std::vector<CellBox> changedGroups(Grid changed) {
    std::vector<CellBox> boxes;
    std::vector<int> stack;
    for (int start = 0; start < int(changed.cells.size()); ++start) {
        if (!changed.cells[start]) continue;
        CellBox box{start % changed.columns, start / changed.columns, start % changed.columns,
                    start / changed.columns};
        changed.cells[start] = 0;
        stack.push_back(start);
        while (!stack.empty()) {
            int i = stack.back();
            stack.pop_back();
            int c = i % changed.columns, r = i / changed.columns;
            box = {std::min(box.c0, c), std::min(box.r0, r), std::max(box.c1, c), std::max(box.r1, r)};
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if (changed.at(c + dc, r + dr)) {
                        int j = (r + dr) * changed.columns + c + dc;
                        changed.cells[j] = 0;
                        stack.push_back(j);
                    }
        }
        boxes.push_back(box);
    }
    return boxes;
}

bool columnHasInk(const Grid& ink, int c, int r0, int r1) {
    for (int r = r0; r <= r1; ++r)
        if (ink.at(c, r)) return true;
    return false;
}

// Moves the edge at `c` by `step` while the band has ink, across gaps of up
// to lineGapCells blank columns, so a changed word brings its whole line.
int widenedEdge(const Grid& ink, int c, int step, int r0, int r1) {
    int gap = 0;
    for (int next = c + step; next >= 0 && next < ink.columns && gap <= lineGapCells; next += step) {
        if (columnHasInk(ink, next, r0, r1)) {
            c = next;
            gap = 0;
        } else {
            ++gap;
        }
    }
    return c;
}

TextRect pixelRect(const CellBox& b, const GreyImage& frame) {
    int x0 = std::max(0, b.c0 * textCellSize), y0 = std::max(0, b.r0 * textCellSize);
    int x1 = std::min(frame.width, (b.c1 + 1) * textCellSize);
    int y1 = std::min(frame.height, (b.r1 + 1) * textCellSize);
    return {x0, y0, x1 - x0, y1 - y0};
}

TextRect grownByCell(const TextRect& r, const GreyImage& frame) {
    int x0 = std::max(0, r.x - textCellSize), y0 = std::max(0, r.y - textCellSize);
    int x1 = std::min(frame.width, r.right() + textCellSize), y1 = std::min(frame.height, r.bottom() + textCellSize);
    return {x0, y0, x1 - x0, y1 - y0};
}

// Unites overlapping rectangles until none overlap.
std::vector<TextRect> mergedRects(std::vector<TextRect> rects) {
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < rects.size() && !merged; ++i)
            for (std::size_t j = i + 1; j < rects.size(); ++j)
                if (rects[i].intersects(rects[j])) {
                    rects[i] = unite(rects[i], rects[j]);
                    rects.erase(rects.begin() + std::ptrdiff_t(j));
                    merged = true;
                    break;
                }
    }
    return rects;
}

bool contains(const TextRect& outer, const TextRect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() && inner.bottom() <= outer.bottom();
}

// Whether `area` of `current` is `previous` moved down by `dy` (up when
// negative), but for the rows that moved in; JPEG noise spares a few pixels.
bool shiftedBy(const GreyImage& previous, const GreyImage& current, const TextRect& area, int dy) {
    int y0 = std::max(area.y, area.y + dy), y1 = std::min(area.bottom(), area.bottom() + dy);
    std::int64_t allowed = std::int64_t(y1 - y0) * area.w / 50, mismatches = 0;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* a = previous.row(y - dy) + area.x;
        const std::uint8_t* b = current.row(y) + area.x;
        for (int x = 0; x < area.w; ++x)
            if (std::abs(int(a[x]) - int(b[x])) > shiftedLevel && ++mismatches > allowed) return false;
    }
    return true;
}

// The smallest vertical move that explains a changed area, for areas tall
// enough to scroll: none when the content changed otherwise.
std::optional<int> scrollShift(const GreyImage& previous, const GreyImage& current, const TextRect& area) {
    if (area.h < minScrollCells * textCellSize) return std::nullopt;
    for (int d = 1; d <= area.h / 2; ++d)
        for (int dy : {-d, d})
            if (shiftedBy(previous, current, area, dy)) return dy;
    return std::nullopt;
}

// Whether no cell of `area` (cell-aligned) differs between the frames, by
// the measure that found the change: the area shows what it showed then.
bool sameCells(const GreyImage& earlier, const GreyImage& current, const TextRect& area) {
    for (int y0 = area.y; y0 < area.bottom(); y0 += textCellSize)
        for (int x0 = area.x; x0 < area.right(); x0 += textCellSize) {
            int differing = 0;
            for (int y = y0; y < std::min(area.bottom(), y0 + textCellSize); ++y) {
                const std::uint8_t* a = earlier.row(y);
                const std::uint8_t* b = current.row(y);
                for (int x = x0; x < std::min(area.right(), x0 + textCellSize); ++x)
                    differing += std::abs(int(a[x]) - int(b[x])) > changedLevel;
            }
            if (differing >= changedPixels) return false;
        }
    return true;
}

// The earlier frame whose pixels in `area` are those of `current`.
const ReadFrame* showedBefore(std::span<const ReadFrame> earlier, const GreyImage& current, const TextRect& area) {
    for (const ReadFrame& f : earlier)
        if (f.frame->width == current.width && f.frame->height == current.height && sameCells(*f.frame, current, area))
            return &f;
    return nullptr;
}

// The rows of a scrolled area that moved in: the only ones to read.
TextRect movedIn(const TextRect& area, int dy) {
    return dy > 0 ? TextRect{area.x, area.y, area.w, dy} : TextRect{area.x, area.bottom() + dy, area.w, -dy};
}

bool touchesAny(const ScreenWord& w, std::span<const TextRect> rects) {
    TextRect box{w.x, w.y, w.w, w.h};
    return std::any_of(rects.begin(), rects.end(), [&](const TextRect& r) { return r.intersects(box); });
}

std::int64_t totalArea(std::span<const TextRect> rects) {
    std::int64_t sum = 0;
    for (const TextRect& r : rects) sum += r.area();
    return sum;
}

}  // namespace

GreyImage toGrey(const ImageView& frame) {
    GreyImage out(frame.width, frame.height);
    int ri = frame.order == PixelOrder::RGBA ? 0 : 2, bi = 2 - ri;
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* p = frame.row(y);
        std::uint8_t* q = out.row(y);
        for (int x = 0; x < frame.width; ++x, p += 4)
            q[x] = std::uint8_t((299 * p[ri] + 587 * p[1] + 114 * p[bi] + 500) / 1000);
    }
    return out;
}

TextRect unite(const TextRect& a, const TextRect& b) {
    int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    return {x0, y0, std::max(a.right(), b.right()) - x0, std::max(a.bottom(), b.bottom()) - y0};
}

TextReadPlan planTextRead(const GreyImage& previous, std::span<const ScreenWord> previousWords,
                          const GreyImage& current, std::span<const ReadFrame> earlier) {
    TextReadPlan plan;
    if (previous.width != current.width || previous.height != current.height || current.pixels.empty())
        return plan;
    Grid ink = inkCells(current);
    std::vector<TextRect> reads, replaced;
    std::vector<ScreenWord> moved;
    for (CellBox b : changedGroups(changedCells(previous, current))) {
        b.c0 = widenedEdge(ink, b.c0, -1, b.r0, b.r1);
        b.c1 = widenedEdge(ink, b.c1, +1, b.r0, b.r1);
        TextRect area = pixelRect(b, current);
        replaced.push_back(area);
        TextRect reach = grownByCell(area, current);
        if (const ReadFrame* before = showedBefore(earlier, current, area)) {
            for (const ScreenWord& w : before->words)
                if (TextRect box{w.x, w.y, w.w, w.h}; box.intersects(area) && contains(reach, box)) moved.push_back(w);
            continue;
        }
        std::optional<int> dy = scrollShift(previous, current, area);
        TextRect fresh = dy ? movedIn(area, *dy) : area;
        // The words of a scrolled area move with it, but for those that
        // left it or now lie where new rows came in. Glyphs reach a pixel or
        // two past the cells that changed.
        for (ScreenWord w : dy ? previousWords : std::span<const ScreenWord>()) {
            TextRect box{w.x, w.y, w.w, w.h};
            if (!box.intersects(area) || !contains(reach, box)) continue;
            box.y = w.y += *dy;
            if (contains(reach, box) && !box.intersects(fresh)) moved.push_back(std::move(w));
        }
        plan.changed.push_back(fresh);
        // A cell of margin all round: a line's glyphs reach past the cells that changed.
        reads.push_back(grownByCell(fresh, current));
    }
    plan.regions = mergedRects(std::move(reads));
    if (double(totalArea(plan.regions)) > wholeFrameShare * double(current.width) * current.height) {
        plan.regions.clear();
        plan.changed.clear();
        return plan;
    }
    plan.wholeFrame = false;
    for (const ScreenWord& w : previousWords)
        if (!touchesAny(w, replaced)) plan.carried.push_back(w);
    plan.carried.insert(plan.carried.end(), moved.begin(), moved.end());
    return plan;
}

TextReadPlan TextReadHistory::plan(const GreyImage& current, std::int64_t layout) const {
    if (entries_.empty() || layout != layout_) return TextReadPlan{};
    std::vector<ReadFrame> earlier;
    for (std::size_t i = 1; i < entries_.size(); ++i) earlier.push_back({&entries_[i].frame, entries_[i].words});
    return planTextRead(entries_.front().frame, entries_.front().words, current, earlier);
}

void TextReadHistory::add(GreyImage frame, std::int64_t layout, std::vector<ScreenWord> words) {
    if (layout != layout_ || (!entries_.empty() && entries_.front().frame.pixels.size() != frame.pixels.size()))
        entries_.clear();
    layout_ = layout;
    entries_.insert(entries_.begin(), Entry{std::move(frame), std::move(words)});
    std::size_t bytes = 0, keep = 0;
    while (keep < entries_.size() && (keep == 0 || bytes + entries_[keep].frame.pixels.size() <= maxBytes_))
        bytes += entries_[keep++].frame.pixels.size();
    entries_.resize(keep);
}

std::vector<ScreenWord> mergeTextRead(const TextReadPlan& plan, std::vector<ScreenWord> read) {
    if (plan.wholeFrame) return read;
    std::vector<ScreenWord> words = plan.carried;
    for (ScreenWord& w : read)
        if (touchesAny(w, plan.changed)) words.push_back(std::move(w));
    return words;
}
