#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/tray.h"
#include "core/logview.h"
#include "support/golden.h"
#include "ui_harness.h"
#include "views/mainwindow.h"

using namespace ui;

namespace {

// Offscreen renders of the shell on the log view, compared with stored
// images.
struct ShellCase {
    const char* name;
    float scale;
    std::vector<std::string> messages;
};

class ShellRender : public ::testing::TestWithParam<ShellCase> {};

// Fixed texts, so the image does not depend on the time of day.
const std::vector<std::string> plainLog = {"Aufnahme gestartet", "Gespeichert: Editor - editor",
                                           "Mon 0: keine Aenderung (RMSE 0.42)"};
// Titles as window titles come: dashes, quotes, the euro sign, Greek,
// Cyrillic and Chinese, and one character that no font has.
const std::vector<std::string> titlesLog = {
    "Gespeichert: Angebot \xE2\x80\x93 Entwurf \xE2\x80\x94 \xE2\x80\x9EPreis\xE2\x80\x9C 20 \xE2\x82\xAC - writer",
    "Gespeichert: \xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC "
    "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9 - browser",
    "Gespeichert: \xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\xAE\xE6\x96\x87\xE6\x9B\xB8 - editor",
    "Gespeichert: privat \xEE\x80\x80 - notes",
};

TEST_P(ShellRender, MatchesTheStoredImage) {
    const float scale = GetParam().scale;
    pauseCh.endReceiver();
    logClear();
    for (const std::string& m : GetParam().messages) logAdd("%s", m);
    UiHarness h{{int(1200 * scale), int(760 * scale)}, scale};
    Theme theme;
    mainWindowState st;
    st.activeView = viewLogs;
    h.frame([&](Context& ctx) { drawMainWindow(theme, st, ctx); });
    // The rows' time stamps change from run to run: they are not compared.
    std::vector<RectF> stamps;
    for (const Drawn* d : h.texts())
        if (d->color == rgba(0x767676ff)) stamps.push_back({d->rect.x0, d->rect.y0, d->rect.x0 + 7 * d->px, d->rect.y0 + d->px});
    golden::expectMatches(*h.gui, h.lastData, h.size, std::string(GetParam().name) + ".png", [&](int x, int y) {
        return std::any_of(stamps.begin(), stamps.end(), [&](const RectF& r) { return r.contains({float(x), float(y)}); });
    });
    logClear();
    pauseCh.reopen();
}

INSTANTIATE_TEST_SUITE_P(Views, ShellRender,
                         ::testing::Values(ShellCase{"shell_log_1x", 1, plainLog}, ShellCase{"shell_log_2x", 2, plainLog},
                                           ShellCase{"shell_titles_1x", 1, titlesLog},
                                           ShellCase{"shell_titles_2x", 2, titlesLog}),
                         [](const auto& info) { return std::string(info.param.name); });

// The record control when storing is held back for a reason the user can
// end: the reason, what to do, and the buttons that do it.
struct HoldbackCase {
    const char* name;
    float scale;
    Holdback holdback;
};

class RecordControlRender : public ::testing::TestWithParam<HoldbackCase> {};

TEST_P(RecordControlRender, MatchesTheStoredImage) {
    const float scale = GetParam().scale;
    pauseCh.endReceiver();
    if (GetParam().holdback == Holdback::NotStarted) {
        appTray().onCaptureFailed("datenbank-session erstellen: sql: table sessions has no column named name");
    } else {
        appTray().onStatus(0, false, GetParam().holdback);
    }
    logClear();  // the log view shows no time stamps then
    UiHarness h{{int(1200 * scale), int(760 * scale)}, scale};
    Theme theme;
    mainWindowState st;
    st.activeView = viewLogs;
    // As the shell says it without our extension running.
    st.holdbackHelp.extension = ShellExtensionState::Off;
    h.frame([&](Context& ctx) { drawMainWindow(theme, st, ctx); });
    golden::expectMatches(*h.gui, h.lastData, h.size, std::string(GetParam().name) + ".png");
    appTray().onStatus(0, false, Holdback::None);
    logClear();
    pauseCh.reopen();
}

INSTANTIATE_TEST_SUITE_P(Views, RecordControlRender,
                         ::testing::Values(HoldbackCase{"shell_exclusions_1x", 1, Holdback::WindowsUnknown},
                                           HoldbackCase{"shell_exclusions_2x", 2, Holdback::WindowsUnknown},
                                           HoldbackCase{"shell_share_refused_1x", 1, Holdback::ShareRefused},
                                           HoldbackCase{"shell_not_started_1x", 1, Holdback::NotStarted}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
