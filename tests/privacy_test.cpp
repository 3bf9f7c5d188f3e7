#include <gtest/gtest.h>

#include <algorithm>

#include "core/privacy.h"

namespace {

Config rulesConfig(std::vector<std::string> programs, std::vector<std::string> titles, bool privateWindows) {
    Config c = defaultConfig();
    c.ExcludePrograms = std::move(programs);
    c.ExcludeTitles = std::move(titles);
    c.ExcludePrivateWindows = privateWindows;
    return c;
}

Image filled(int w, int h, std::uint8_t grey) {
    Image img(w, h);
    std::fill(img.pixels.begin(), img.pixels.end(), grey);
    return img;
}

bool isBlack(const ImageView& v, int x, int y) {
    const std::uint8_t* px = v.row(y) + static_cast<std::size_t>(x) * 4;
    return px[0] == 0 && px[1] == 0 && px[2] == 0 && px[3] == 255;
}

}  // namespace

TEST(Privacy, PrivateBrowsingMarkersAtTheEndOfTheTitle) {
    struct Case {
        const char* title;
        bool isPrivate;
    };
    const Case cases[] = {
        {"Suche - Mozilla Firefox Private Browsing", true},
        {"Suche — Mozilla Firefox (Privater Modus)", true},
        {"Neuer Tab - Google Chrome (Incognito)", true},
        {"Neuer Tab - Google Chrome (Inkognito)  ", true},
        {"Bank - Microsoft Edge [InPrivate]", true},
        {"Start - Privates Fenster", true},
        {"x - PRIVATE BROWSING", true},
        {"Incognito mode explained - Google Chrome", false},
        {"Private Browsing", true},
        {"Firefox", false},
        {"", false},
        {")", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPrivateBrowsingTitle(c.title), c.isPrivate) << c.title;
}

TEST(Privacy, ProgramRulesIgnoreCaseAndExe) {
    PrivacyRules rules(rulesConfig({"keepassxc", "1Password.EXE", ""}, {}, false));
    EXPECT_TRUE(rules.excludes("", "keepassxc"));
    EXPECT_TRUE(rules.excludes("", "KeePassXC.exe"));
    EXPECT_TRUE(rules.excludes("", "1password"));
    EXPECT_TRUE(rules.excludes("", "1Password.exe"));
    EXPECT_FALSE(rules.excludes("", "keepassxc-proxy"));
    EXPECT_FALSE(rules.excludes("", "xkeepassxc"));
    EXPECT_FALSE(rules.excludes("", ".exe"));
    // The empty rule is dropped, so the empty program name does not match.
    EXPECT_FALSE(rules.excludes("", ""));
    EXPECT_FALSE(rules.excludes("Neuer Tab - Google Chrome (Incognito)", "chrome"));
}

TEST(Privacy, TitleRulesAreCaseBlindSubstrings) {
    PrivacyRules rules(rulesConfig({}, {"Kontoauszug", "ÄRZTE"}, true));
    EXPECT_TRUE(rules.excludes("Mein KONTOAUSZUG März.pdf - Okular", "okular"));
    EXPECT_TRUE(rules.excludes("Liste der ÄRZTE", ""));
    EXPECT_FALSE(rules.excludes("Konto", "okular"));
    EXPECT_TRUE(rules.excludes("Tab - Microsoft Edge [InPrivate]", "msedge.exe"));
    EXPECT_FALSE(PrivacyRules(rulesConfig({}, {}, false)).excludes("Tab [InPrivate]", "msedge.exe"));
    EXPECT_TRUE(PrivacyRules(rulesConfig({}, {}, false)).empty());
    EXPECT_FALSE(PrivacyRules(defaultConfig()).empty());
}

TEST(Privacy, MaskBlacksOutOnlyTheCoveredPartOfEachMonitor) {
    // Two monitors side by side, 100 x 50 each; the window spans both and
    // sticks out above the desktop.
    const ScreenRect left{0, 0, 100, 50}, right{100, 0, 100, 50};
    const ScreenRect window{80, -10, 40, 30};
    Image frameL = filled(100, 50, 200), frameR = filled(100, 50, 200), maskedL, maskedR;
    ImageView outL = maskWindows(frameL.view(), left, {&window, 1}, maskedL);
    ImageView outR = maskWindows(frameR.view(), right, {&window, 1}, maskedR);
    EXPECT_EQ(outL.pixels, maskedL.pixels.data());
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            EXPECT_EQ(isBlack(outL, x, y), x >= 80 && y < 20) << x << "," << y;
            EXPECT_EQ(isBlack(outR, x, y), x < 20 && y < 20) << x << "," << y;
        }
    // The captured frames themselves are never written.
    EXPECT_FALSE(isBlack(frameL.view(), 90, 5));

    // A window elsewhere, or of no size, leaves the frame as it is, uncopied.
    const ScreenRect away[] = {{300, 0, 50, 50}, {10, 10, 0, 20}, {0, 50, 100, 10}};
    Image untouched;
    EXPECT_EQ(maskWindows(frameL.view(), left, away, untouched).pixels, frameL.pixels.data());
    EXPECT_TRUE(untouched.pixels.empty());
}

// A scaled monitor's frame has more pixels than the monitor's layout size:
// the window's rectangle scales with it, its edges rounded outward.
TEST(Privacy, MaskScalesToAFrameFinerThanItsMonitor) {
    struct Case {
        ScreenRect monitor;
        int frameWidth, frameHeight;
        ScreenRect window;
        ScreenRect blackInFrame;
    } cases[] = {
        {{100, 0, 50, 25}, 100, 50, {120, 5, 10, 10}, {40, 10, 20, 20}},  // scale 2
        {{0, 0, 40, 20}, 60, 30, {1, 1, 1, 1}, {1, 1, 2, 2}},             // scale 1.5: 1.5..3 covers 1..3
        {{0, 0, 40, 20}, 80, 40, {30, 10, 50, 50}, {60, 20, 20, 20}},     // cut at the monitor's edge
    };
    for (const Case& c : cases) {
        Image frame = filled(c.frameWidth, c.frameHeight, 200), masked;
        ImageView out = maskWindows(frame.view(), c.monitor, {&c.window, 1}, masked);
        const ScreenRect& b = c.blackInFrame;
        for (int y = 0; y < c.frameHeight; ++y)
            for (int x = 0; x < c.frameWidth; ++x)
                EXPECT_EQ(isBlack(out, x, y), x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height)
                    << c.frameWidth << "x" << c.frameHeight << " at " << x << "," << y;
    }
}

TEST(Privacy, MaskKeepsPixelOrderAndReadsStridedFrames) {
    // A frame inside a wider buffer (stride 12 pixels), as a capture may give.
    std::vector<std::uint8_t> buffer(12 * 4 * 6, 77);
    ImageView frame{buffer.data(), 8, 6, 12 * 4, PixelOrder::BGRA};
    const ScreenRect monitor{-8, 0, 8, 6}, window{-4, 2, 100, 100};
    Image masked;
    ImageView out = maskWindows(frame, monitor, {&window, 1}, masked);
    EXPECT_EQ(out.order, PixelOrder::BGRA);
    EXPECT_EQ(out.width, 8);
    EXPECT_TRUE(isBlack(out, 4, 2));
    EXPECT_TRUE(isBlack(out, 7, 5));
    EXPECT_FALSE(isBlack(out, 3, 5));
    EXPECT_EQ(out.row(0)[0], 77);
}
