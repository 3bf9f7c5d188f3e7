// The record control's help for a hold-back: texts and buttons.
#include "views/holdbackhelp.h"

#include "app/capture.h"
#include "app/tray.h"
#include "core/logview.h"
#include "views/controls.h"
#include "views/settings.h"

using namespace ui;

namespace {

constexpr Color helpTextColor = rgba(0xb4b4beff);
constexpr float helpTextSp = 12;

std::string joined(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& entry : entries) text += (text.empty() ? "" : ", ") + entry;
    return text;
}

// What the shell's state tells the user to do; empty where there is no shell.
std::string_view extensionSentence(ShellExtensionState state) {
    switch (state) {
        case ShellExtensionState::NotInstalled:
            return "GNOME nennt die Fenster erst mit unserer Shell-Erweiterung; sie ist nicht installiert.";
        case ShellExtensionState::Off:
            return "GNOME nennt die Fenster erst mit unserer Shell-Erweiterung. Einschalten: gnome-extensions "
                   "enable mervane@mervane.org";
        default: return {};
    }
}

Widget helpText(std::string_view text, Color color = helpTextColor) {
    return [text, color](Context& c) { return label(c, {.sizeSp = helpTextSp, .color = color}, text); };
}

Widget helpButton(const Theme& th, Clickable& btn, std::string_view text, Color background) {
    return [&th, &btn, text, background](Context& c) {
        Context wide = c.with({{c.constraints.max.x, 0}, c.constraints.max});
        return button(wide, th, btn, text, background, th.smallTextSize, 0);
    };
}

void takeClicks(holdbackHelpState& st, Context& ctx) {
    auto note = [&](const Status& done) { st.failure = done ? std::string() : done.error().msg; };
    if (st.enableExtensionBtn.clicked(ctx)) {
        const Status enabled = enableShellExtension();
        if (!enabled) logAdd("Erweiterung einschalten: %v", enabled.error());
        note(enabled);
        st.extension.reset();  // asked again
    }
    if (st.withoutExclusionsBtn.clicked(ctx)) {
        const Status applied = recordWithoutExclusions();
        st.configChanged = st.configChanged || applied;
        note(applied);
    }
    if (st.askShareBtn.clicked(ctx)) askScreenShareAgain();
}

std::vector<FlexChild> exclusionHelp(const Theme& th, holdbackHelpState& st) {
    if (!st.extension) st.extension = shellExtensionState();
    std::vector<FlexChild> rows;
    if (std::string_view sentence = extensionSentence(*st.extension); !sentence.empty()) {
        rows.push_back(rigid(helpText(sentence)));
        rows.push_back(rigid([](Context& s) { return spacer(s, 0, 6); }));
    }
    if (*st.extension == ShellExtensionState::Off) {
        rows.push_back(rigid(helpButton(th, st.enableExtensionBtn, "Erweiterung einschalten", helpActionColor)));
        rows.push_back(rigid([](Context& s) { return spacer(s, 0, 6); }));
    }
    rows.push_back(
        rigid(helpButton(th, st.withoutExclusionsBtn, "Ohne Ausschluesse aufnehmen", withoutExclusionsColor)));
    return rows;
}

}  // namespace

Dimensions drawHoldbackHelp(const Theme& th, holdbackHelpState& st, Holdback holdback, Context& ctx) {
    takeClicks(st, ctx);
    // The shell is asked afresh the next time the exclusions fail.
    if (holdback != Holdback::WindowsUnknown) st.extension.reset();
    std::vector<FlexChild> rows;
    std::string notStarted;
    if (holdback == Holdback::WindowsUnknown) {
        rows = exclusionHelp(th, st);
    } else if (holdback == Holdback::ShareRefused) {
        rows.push_back(rigid(helpButton(th, st.askShareBtn, "Freigabe anfragen", helpActionColor)));
    } else if (holdback == Holdback::NotStarted) {
        notStarted = captureFailureText();
        rows.push_back(rigid(helpText(notStarted)));
    } else {
        return {};
    }
    if (!st.failure.empty()) rows.push_back(rigid(helpText(st.failure, errorTextColor)));
    rows.insert(rows.begin(), rigid([](Context& s) { return spacer(s, 0, 6); }));
    return Flex{.axis = Axis::Vertical, .align = Align::Start}.layout(ctx, rows);
}

Status recordWithoutExclusions() {
    settingsState form = newSettingsState();
    const auto before = appConfig.get();
    form.excludePrograms.setText({});
    form.excludeTitles.setText({});
    form.excludePrivate.value = false;
    if (auto applied = applySettings(form); !applied) {
        logAdd("Ohne Ausschluesse aufnehmen: %v", applied.error());
        return applied;
    }
    // What was on, so that the user can put it back in the settings.
    logAdd("Ausschluesse ausgeschaltet (Programme: %s; Titel: %s; private Fenster: %s)", joined(before->ExcludePrograms),
           joined(before->ExcludeTitles), before->ExcludePrivateWindows ? "ja" : "nein");
    return {};
}
