#pragma once
// The cleanup view: what the stored screenshots cost, deletion of a range
// of local calendar days after a preview and a confirming click, and
// compaction of the store. The deletion runs on a thread of its own while
// the panel shows its progress; everything else runs on the window thread
// within the frame that handles the click.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "core/db.h"
#include "views/datepicker.h"

// A range of capture times in Unix milliseconds, both ends included.
struct millisRange {
    std::int64_t from = 0, to = 0;
};

// A deletion running on its thread; the panel follows it frame by frame.
struct deletionRun {
    std::atomic<std::int64_t> done = 0, total = 0;
    std::atomic<bool> finished = false;
    Result<std::int64_t> result = 0;  // set before `finished`
    std::mutex totalsMu;
    std::optional<DBTotals> totals;  // the store's, as its steps commit
};

struct vacuumState {
    datePicker fromPick;  // first day of the range; none: from the beginning
    datePicker toPick;    // last day of the range; none: up to now
    std::array<ui::Clickable, 4> presetBtns;
    ui::Clickable deleteBtn, confirmBtn, cancelBtn, vacuumBtn, refreshBtn;
    std::int64_t totalCount = 0, totalSize = 0;      // from the last successful loadTotals
    std::int64_t previewCount = 0, previewSize = 0;  // from the last successful preview
    bool previewDone = false;  // a preview is shown and deletion may be requested
    bool confirming = false;   // the confirmation question is shown
    std::string statusMsg;     // empty: no status line
    bool statusErr = false;    // the status line reports a failure
    // While "Ja, loeschen" runs; it keeps going when the window closes.
    std::shared_ptr<deletionRun> deletion;

    // Refreshes the totals; a failure keeps the previous ones.
    void loadTotals();
    // The chosen range as of `now`, computed afresh on every call.
    Result<millisRange> rangeBounds(TimePoint now) const;
    // Counts the range into the preview, or shows why it cannot.
    void runPreview(TimePoint now);
};

struct vacuumPreset {
    std::string label;
    std::function<void(vacuumState&, TimePoint now)> apply;
};

const std::array<vacuumPreset, 4>& vacuumPresets();

// Handles the frame's clicks, then lays the panel out.
ui::Dimensions drawVacuumPanel(const ui::Theme& th, vacuumState& st, ui::Context& ctx);
