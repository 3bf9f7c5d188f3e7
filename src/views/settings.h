#pragma once
// The settings view: one editor per configuration value and its check
// boxes. "Speichern" checks every entry, then replaces the configuration,
// writes config.yaml, hands the new values to the capture loop and starts a
// retention clean-up in the background.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ui/widgets.h"

// An editor that takes only the characters listed in `allowed`, typed or pasted.
ui::Editor filteredEditor(std::string_view allowed);

inline constexpr std::string_view digitChars = "0123456789";
inline constexpr std::string_view decimalChars = "0123456789.";
inline constexpr std::string_view timeChars = "0123456789:";
inline constexpr std::string_view dayListChars = "0123456789,";

// Where "Speichern" writes, relative to the working directory, whatever
// file the command line named for loading.
inline constexpr const char* settingsFile = "config.yaml";

struct settingsState {
    ui::Editor interval = filteredEditor(digitChars);
    ui::Editor quality = filteredEditor(digitChars);
    ui::Editor threshold = filteredEditor(decimalChars);
    ui::Editor outputDir;
    ui::Editor scaleFactor = filteredEditor(decimalChars);
    ui::Editor idleTimeout = filteredEditor(digitChars);
    ui::Editor retentionDays = filteredEditor(digitChars);
    ui::CheckBox stitch;
    ui::CheckBox scheduleEnabled;
    ui::Editor scheduleFrom = filteredEditor(timeChars);
    ui::Editor scheduleTo = filteredEditor(timeChars);
    ui::Editor scheduleDays = filteredEditor(dayListChars);
    // Privacy and storage: the exclusion lists separated by commas.
    ui::Editor excludePrograms;
    ui::Editor excludeTitles;
    ui::CheckBox excludePrivate;
    ui::Editor maxStorage = filteredEditor(digitChars);
    // Reading the text on screen, and its languages separated by commas.
    ui::CheckBox ocrEnabled;
    ui::Editor ocrLanguages;
    ui::Clickable save;
    ui::Clickable cancel;
    std::string errMsg;
    // What the last save means beyond "Gespeichert" (a new output folder
    // applies only in part until the next start); empty for nothing.
    std::string savedNote;
    // "Gespeichert" shows until then after a successful save.
    std::optional<ui::TimePoint> savedUntil;
    // The fields scroll above the buttons when the window is too low for them.
    ui::List fields;
};

// A form filled from the current configuration.
settingsState newSettingsState();

// One frame of the form. "Abbrechen" calls `onDone`; "Speichern" keeps the
// form and says "Gespeichert" for a moment, or shows why it failed above the
// buttons.
ui::Dimensions drawSettingsForm(const ui::Theme& th, settingsState& st, const std::function<void()>& onDone,
                                ui::Context& ctx);

// A label over its editor.
ui::Widget field(const ui::Theme& th, std::string label, ui::Editor& ed);

// Checks the entries in the form's order and applies them; the error's text
// is meant for the user.
Status applySettings(settingsState& st);

// The entries of a comma-separated list, stripped, empty ones dropped.
std::vector<std::string> splitList(std::string_view text);

// True for "H:MM" or "HH:MM" from 00:00 to 23:59; text after the minutes
// does not count.
bool validHHMM(std::string_view text);
