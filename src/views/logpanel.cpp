// The log view of the main window.
#include "views/logpanel.h"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/logview.h"
#include "views/controls.h"
#include "views/mainwindow.h"

namespace {

constexpr ui::Color countColor = ui::rgba(0xa0a0a0ff);
constexpr auto logRedrawInterval = std::chrono::milliseconds(500);

// "[14:05:09.007]  message": the time of day of the log file's time stamp.
std::string logRowText(const logEntry& e) {
    const std::string stamp = logTimeText(e.t);
    return fmt::format("[{}]  {}", stamp.substr(stamp.find(' ') + 1), e.msg);
}

}  // namespace

ui::Dimensions drawLogPanel(const ui::Theme& th, mainWindowState& st, ui::Context& ctx) {
    using namespace ui;
    if (st.logClearBtn.clicked(ctx)) logClear();
    const std::vector<logEntry> entries = logEntriesSnapshot();
    const int n = int(entries.size());

    Dimensions dims = Flex{.axis = Axis::Vertical, .align = Align::Start}.layout(ctx, {
        rigid([&](Context& c) {
            return Inset{6, 6, 10, 10}.layout(c, [&](Context& in) {
                return Flex{.axis = Axis::Horizontal, .align = Align::Middle}.layout(in, {
                    flexed(1, [&](Context& l) {
                        return label(l, {.sizeSp = th.smallTextSize, .color = countColor, .maxLines = 1},
                                     fmt::format("{} Eintraege", n));
                    }),
                    rigid([&](Context& b) { return button(b, th, st.logClearBtn, "Leeren"); }),
                });
            });
        }),
        flexed(1, [&](Context& c) {
            return st.logList.layout(c, th, n, [&](Context& rc, int i) {
                return Inset{2, 2, 10, 8}.layout(rc, [&](Context& l) {
                    return label(l, {.sizeSp = th.smallTextSize, .color = secondaryTextColor}, logRowText(entries[std::size_t(n - 1 - i)]));
                });
            });
        }),
    });
    ctx.invalidateAt(ctx.now + logRedrawInterval);
    return dims;
}
