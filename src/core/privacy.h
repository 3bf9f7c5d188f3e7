#pragma once
// Which windows must never reach a stored screenshot, and blacking them out
// of a captured frame.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/desktop.h"
#include "core/imaging.h"

// The exclusion settings of a Config, folded once so that matching a window
// costs no allocation per rule.
class PrivacyRules {
public:
    explicit PrivacyRules(const Config& cfg);

    // True when nothing can ever match (no rules, private windows allowed).
    bool empty() const { return programs_.empty() && titles_.empty() && !privateWindows_; }
    // Program names compare without case and without a trailing ".exe", so
    // one rule serves both platforms; title rules are case-blind substrings.
    bool excludes(std::string_view title, std::string_view processName) const;

private:
    std::vector<std::string> programs_;  // lower case, without ".exe"
    std::vector<std::string> titles_;    // lower case
    bool privateWindows_;
};

// True for the titles browsers give their private and incognito windows.
bool isPrivateBrowsingTitle(std::string_view title);

// Gives `frame` itself when no rectangle in `hidden` (virtual-screen
// coordinates) touches `monitor`, the frame's place on the desktop.
// Otherwise copies it into `masked`, fills the parts covered by hidden
// rectangles with opaque black and gives a view of the copy.
ImageView maskWindows(const ImageView& frame, const ScreenRect& monitor, std::span<const ScreenRect> hidden,
                      Image& masked);
