#include "core/privacy.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), lowerAscii);
    return out;
}

std::string_view withoutExe(std::string_view name) {
    constexpr std::string_view exe = ".exe";
    if (name.size() > exe.size() && std::ranges::equal(name.substr(name.size() - exe.size()), exe,
                                                       [](char a, char b) { return lowerAscii(a) == b; }))
        name.remove_suffix(exe.size());
    return name;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// Case-insensitive search for a needle that is already lower case.
bool containsLowered(std::string_view haystack, std::string_view lowerNeedle) {
    return !std::ranges::search(haystack, lowerNeedle, [](char h, char n) { return lowerAscii(h) == n; }).empty();
}

// What browsers append to the title of a private window, in English and
// German, sometimes in brackets: "... - Google Chrome (Incognito)",
// "... - Mozilla Firefox Private Browsing", "... [InPrivate]".
constexpr std::array<std::string_view, 7> privateMarkers{
    "private browsing", "privater modus", "privates fenster", "private window",
    "incognito",        "inkognito",      "inprivate"};

// Overlap of two rectangles; empty (width or height 0) when they do not meet.
ScreenRect intersect(const ScreenRect& a, const ScreenRect& b) {
    long left = std::max<long>(a.x, b.x), top = std::max<long>(a.y, b.y);
    long right = std::min<long>(static_cast<long>(a.x) + a.width, static_cast<long>(b.x) + b.width);
    long bottom = std::min<long>(static_cast<long>(a.y) + a.height, static_cast<long>(b.y) + b.height);
    if (right <= left || bottom <= top) return {};
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
            static_cast<int>(bottom - top)};
}

void copyFrame(const ImageView& frame, Image& out) {
    if (out.width != frame.width || out.height != frame.height) out = Image(frame.width, frame.height);
    out.order = frame.order;
    std::size_t rowBytes = static_cast<std::size_t>(frame.width) * 4;
    for (int y = 0; y < frame.height; ++y) std::memcpy(out.row(y), frame.row(y), rowBytes);
}

// Black in both pixel orders; the fourth byte is opaque alpha or unused.
void fillBlack(Image& img, const ScreenRect& r) {
    static constexpr std::uint8_t black[4] = {0, 0, 0, 255};
    for (int y = r.y; y < r.y + r.height; ++y) {
        std::uint8_t* px = img.row(y) + static_cast<std::size_t>(r.x) * 4;
        for (int x = 0; x < r.width; ++x, px += 4) std::memcpy(px, black, 4);
    }
}

// `r`, relative to the monitor, in the frame's pixels. A scaled Wayland
// monitor gives a frame finer than its layout size; the edges round outward
// there, so that no sliver of a hidden window stays.
ScreenRect inFramePixels(const ScreenRect& r, const ScreenRect& monitor, const ImageView& frame) {
    if (frame.width <= monitor.width && frame.height <= monitor.height) return r;
    auto down = [](long v, long pixels, long units) { return v * pixels / units; };
    auto up = [](long v, long pixels, long units) { return (v * pixels + units - 1) / units; };
    const long left = down(r.x, frame.width, monitor.width), top = down(r.y, frame.height, monitor.height);
    const long right = up(static_cast<long>(r.x) + r.width, frame.width, monitor.width);
    const long bottom = up(static_cast<long>(r.y) + r.height, frame.height, monitor.height);
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
            static_cast<int>(bottom - top)};
}

}  // namespace

PrivacyRules::PrivacyRules(const Config& cfg) : privateWindows_(cfg.ExcludePrivateWindows) {
    // An empty rule would match every window and black out the whole screen:
    // it is a slip in the file, not a wish, so it is left out.
    for (const auto& p : cfg.ExcludePrograms)
        if (!withoutExe(p).empty()) programs_.push_back(lowered(withoutExe(p)));
    for (const auto& t : cfg.ExcludeTitles)
        if (!t.empty()) titles_.push_back(lowered(t));
}

bool PrivacyRules::excludes(std::string_view title, std::string_view processName) const {
    if (privateWindows_ && isPrivateBrowsingTitle(title)) return true;
    std::string_view program = withoutExe(processName);
    if (std::ranges::any_of(programs_, [&](const std::string& p) { return equalIgnoringCase(p, program); }))
        return true;
    return std::ranges::any_of(titles_, [&](const std::string& t) { return containsLowered(title, t); });
}

bool isPrivateBrowsingTitle(std::string_view title) {
    while (!title.empty() && std::string_view(" )]").find(title.back()) != std::string_view::npos)
        title.remove_suffix(1);
    return std::ranges::any_of(privateMarkers, [&](std::string_view marker) {
        return title.size() >= marker.size() && equalIgnoringCase(title.substr(title.size() - marker.size()), marker);
    });
}

ImageView maskWindows(const ImageView& frame, const ScreenRect& monitor, std::span<const ScreenRect> hidden,
                      Image& masked) {
    // The frame covers the monitor from its top-left corner, cut to what was
    // actually captured, or finer than the monitor's size (a scaled monitor).
    const bool finer = frame.width > monitor.width || frame.height > monitor.height;
    ScreenRect captured{monitor.x, monitor.y, finer ? monitor.width : std::min(monitor.width, frame.width),
                        finer ? monitor.height : std::min(monitor.height, frame.height)};
    bool copied = false;
    for (const auto& window : hidden) {
        ScreenRect overlap = intersect(captured, window);
        if (overlap.width == 0) continue;
        if (!copied) copyFrame(frame, masked);
        copied = true;
        fillBlack(masked,
                  inFramePixels({overlap.x - monitor.x, overlap.y - monitor.y, overlap.width, overlap.height}, monitor,
                                frame));
    }
    return copied ? masked.view() : frame;
}
