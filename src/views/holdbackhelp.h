#pragma once
// What the record control offers when storing is held back for a reason the
// user can end: exclusions that cannot be checked (our GNOME Shell extension
// to turn on, or the exclusions to turn off), a refused screen share (asked
// again), and a capture loop that could not start (its error).
#include <optional>
#include <string>

#include "os/shellextension.h"
#include "ui/widgets.h"

enum class Holdback;  // app/capture.h

struct holdbackHelpState {
    ui::Clickable enableExtensionBtn, withoutExclusionsBtn, askShareBtn;
    // Asked of the shell once while the exclusions cannot be checked.
    std::optional<ShellExtensionState> extension;
    std::string failure;  // why the last click did not work
    // Set when a click changed the configuration: a settings form filled
    // before it would put the old values back.
    bool configChanged = false;
};

// Button colours, told apart from the record control's own.
inline constexpr ui::Color helpActionColor = ui::rgba(0x2f6db5ff);
inline constexpr ui::Color withoutExclusionsColor = ui::rgba(0x7a5a1eff);

// The lines below the reason; nothing for a hold-back that passes by itself.
ui::Dimensions drawHoldbackHelp(const ui::Theme& th, holdbackHelpState& st, Holdback holdback, ui::Context& ctx);

// Turns every exclusion off, saved and handed to the capture loop as the
// settings form saves, and logs what was on.
Status recordWithoutExclusions();
