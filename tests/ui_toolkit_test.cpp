#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "ui/widgets.h"
#include "ui_harness.h"

using namespace ui;

namespace {

Widget box(int w, int h, Color c = rgba(0xff0000ff)) {
    return [=](Context& ctx) {
        Point s = ctx.constraints.constrain({w, h});
        fillRect(ctx, s, c);
        return Dimensions{s};
    };
}

std::vector<RectF> fillRects(const Resolved& r) {
    std::vector<RectF> out;
    for (const Drawn& d : r.items)
        if (d.kind == Drawn::Kind::Fill) out.push_back(d.rect);
    return out;
}

// Vertices drawn in `col` (the library draws four per glyph).
int verticesOfColour(const ImDrawData* data, ImU32 col) {
    int n = 0;
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) n += v.col == col;
    return n;
}

struct DigitEditor : UiHarness {
    DigitEditor() : UiHarness({200, 50}) {
        ed.filter = [](char32_t c) { return c >= '0' && c <= '9'; };
        frame(draw);
        click({20, 8}, draw);
    }
    void keys(std::initializer_list<Key> pressed) {
        for (Key k : pressed)
            for (auto type : {InputEvent::Type::KeyDown, InputEvent::Type::KeyUp})
                gui->queue({.type = type, .key = k, .mods = modCtrl});
        while (gui->inputPending()) frame(draw);
        frame(draw);
    }
    Editor ed;
    Draw draw = [this](Context& ctx) { editor(ctx, Theme{}, ed, 16, "Zahl"); };
};

}  // namespace

TEST(UiLayout, FlexPlacesRigidThenSplitsRestByWeight) {
    UiHarness h({300, 100});
    auto& r = h.frame([](Context& ctx) {
        Context loose = ctx.with({{}, ctx.constraints.max});
        Flex{.axis = Axis::Horizontal, .align = Align::Middle}.layout(loose, {
            rigid(box(50, 20)),
            flexed(1, box(0, 10)),
            flexed(2, box(0, 10)),
            rigid(box(40, 100)),
        });
    });
    // 210 px left for the flexed children: 70 and 140; all centred across in 100.
    auto rects = fillRects(r);
    std::sort(rects.begin(), rects.end(), [](const RectF& a, const RectF& b) { return a.x0 < b.x0; });
    EXPECT_EQ(rects, (std::vector<RectF>{{0, 40, 50, 60}, {50, 45, 120, 55}, {120, 45, 260, 55}, {260, 0, 300, 100}}));
}

TEST(UiLayout, ChildrenBuiltFromDataLayOutLikeListedOnes) {
    UiHarness h({300, 100});
    auto& r = h.frame([](Context& ctx) {
        std::vector<FlexChild> cells;
        for (int i = 0; i < 3; ++i) cells.push_back(flexed(1, box(0, 10 * (i + 1))));
        Flex{}.layout(ctx, cells);
        std::vector<StackChild> layers{stacked(box(30, 30)), stacked(box(10, 10))};
        Stack{}.layout(ctx, layers);
    });
    // Three equal columns of 100 px, then the two stacked boxes at the origin.
    EXPECT_EQ(fillRects(r), (std::vector<RectF>{{0, 0, 100, 100}, {100, 0, 200, 100}, {200, 0, 300, 100},
                                                {0, 0, 30, 30}, {0, 0, 10, 10}}));
}

TEST(UiLayout, InsetStackAndNestedOffsets) {
    UiHarness h({200, 200}, 2);
    auto& r = h.frame([](Context& ctx) {
        Inset{5, 0, 10, 0}.layout(ctx, [](Context& c) {
            Context loose = c.with({{}, c.constraints.max});
            return Stack{.alignX = Align::Middle, .alignY = Align::End}.layout(loose, {
                stacked(box(60, 40)),
                stacked(box(20, 10, rgba(0x00ff00ff))),
            });
        });
    });
    // Insets in dp at scale 2; the smaller child is centred at the bottom of the larger one.
    EXPECT_EQ(fillRects(r), (std::vector<RectF>{{20, 10, 80, 50}, {40, 40, 60, 50}}));
}

TEST(UiLayout, UnplacedRecordingIsNotDrawnAndUnderlayDrawsBelow) {
    UiHarness h({100, 100});
    auto& r = h.frame([](Context& ctx) {
        auto hidden = ctx.record(box(10, 10), ctx.constraints);
        (void)hidden;
        auto shown = ctx.record(box(20, 20, rgba(0x0000ffff)), {{}, ctx.constraints.max});
        shown = ctx.underlay(shown, [&] { fillRect(ctx, {30, 30}, rgba(0x00ff00ff)); });
        ctx.place(shown, {5, 5});
    });
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_EQ(r.items[0].color, rgba(0x00ff00ff));
    EXPECT_EQ(r.items[1].rect, (RectF{5, 5, 25, 25}));
}

TEST(UiLabel, WrapsAtWidthOrShortensWithEllipsis) {
    UiHarness h({120, 400});
    const std::string longText = "ein recht langer Text, der nicht in eine Zeile passt";
    Dimensions wrapped, single;
    h.frame([&](Context& ctx) {
        Context loose = ctx.with({{}, ctx.constraints.max});
        Flex{.axis = Axis::Vertical}.layout(loose, {
            rigid([&](Context& c) { return wrapped = label(c, {.sizeSp = 14}, longText); }),
            rigid([&](Context& c) { return single = label(c, {.sizeSp = 14, .maxLines = 1}, longText); }),
        });
    });
    EXPECT_GT(wrapped.size.y, 2 * 14);
    EXPECT_LE(single.size.x, 120);
    EXPECT_LT(single.size.y, 2 * 14);
    const std::string& shortened = *h.texts()[1]->text;
    EXPECT_TRUE(shortened.ends_with("\xE2\x80\xA6")) << shortened;
    EXPECT_TRUE(longText.starts_with(shortened.substr(0, shortened.size() - 3)));
}

TEST(UiFonts, DrawsEveryCharacterTheInstalledFontsHaveFromTheFirstFrame) {
    UiHarness h({600, 100});
    // Dashes, quotes, the euro sign, Greek, Cyrillic, and Chinese from the fallback font.
    const std::string shown = "\xE2\x80\x93 \xE2\x80\x94 \xE2\x80\x9E\xE2\x80\x9C \xE2\x82\xAC "
                              "\xCE\xB1\xCE\xB2\xCE\xB3 \xD0\x96\xD1\x83\xD0\xBA \xE6\xBC\xA2\xE5\xAD\x97";
    const std::string typed = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 \xD0\xAF";
    Editor ed;
    ed.setText(typed);
    const Fonts* fonts = nullptr;
    Dimensions dims;
    h.frame([&](Context& ctx) {
        fonts = &ctx.fonts();
        Context loose = ctx.with({{}, ctx.constraints.max});
        Flex{.axis = Axis::Vertical}.layout(loose, {
            rigid([&](Context& c) { return dims = label(c, {.sizeSp = 16, .maxLines = 1}, shown); }),
            rigid([&](Context& c) { return editor(c, Theme{}, ed, 16, ""); }),
        });
    });
    const ImFont* font = fonts->font(16);
    for (const std::string& text : {shown, typed})
        for (const char* s = text.c_str(); *s;) {
            unsigned c = 0;
            s += ImTextCharFromUtf8(&c, s, nullptr);
            if (c != ' ') {
                EXPECT_TRUE(font->FindGlyphNoFallback(ImWchar(c))) << std::hex << c;
            }
        }
    // The label was measured with the real glyphs in that same frame.
    EXPECT_EQ(h.texts()[0]->text->size(), shown.size());
    EXPECT_EQ(dims.size.x, int(std::ceil(fonts->measure(shown, 16).x)));
    // A character that no font has stands in as the replacement character.
    h.frame([&](Context& ctx) { label(ctx, {}, "\xEE\x80\x80"); });
    // Learning it rebuilt the atlas, which frees the fonts of the last one.
    font = fonts->font(16);
    EXPECT_EQ(font->FindGlyph(0xE000), font->FindGlyphNoFallback(0xFFFD));
}

TEST(UiClickable, ClickIsTakenOnceInTheNextFrameAndOnlyWhenReleasedInside) {
    UiHarness h({200, 100});
    Clickable a, b;
    int clicksA = 0, clicksB = 0;
    auto draw = [&](Context& ctx) {
        if (a.clicked(ctx)) ++clicksA;
        if (b.clicked(ctx)) ++clicksB;
        Flex{}.layout(ctx, {
            rigid([&](Context& c) { return a.layout(c, box(50, 50)); }),
            rigid([&](Context& c) { return b.layout(c, box(50, 50)); }),
        });
    };
    h.frame(draw);
    h.click({75, 25}, draw);
    EXPECT_EQ(clicksA, 0);
    EXPECT_EQ(clicksB, 1);
    h.frame(draw);
    EXPECT_EQ(clicksB, 1);

    // Pressed on a, released on b: no click at all.
    h.gui->queue({.type = InputEvent::Type::Press, .pos = {25, 25}});
    h.gui->queue({.type = InputEvent::Type::Move, .pos = {75, 25}});
    h.gui->queue({.type = InputEvent::Type::Release, .pos = {75, 25}});
    while (h.gui->inputPending()) h.frame(draw);
    EXPECT_EQ(clicksA, 0);
    EXPECT_EQ(clicksB, 1);
}

TEST(UiClickable, HoverShadeAndPressRippleLieUnderTheContent) {
    UiHarness h({100, 100});
    Clickable c;
    auto draw = [&](Context& ctx) { c.layout(ctx, box(50, 50, rgba(0x123456ff))); };
    h.frame(draw);
    h.gui->queue({.type = InputEvent::Type::Move, .pos = {10, 10}});
    h.gui->queue({.type = InputEvent::Type::Press, .pos = {10, 10}});
    while (h.gui->inputPending()) h.frame(draw);
    const auto& items = h.gui->resolved().items;
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items.back().color, rgba(0x123456ff));
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const Drawn& d) { return d.kind == Drawn::Kind::Ellipse; }));
    // The ripple animates: the frame asks to be drawn again soon.
    ASSERT_TRUE(h.gui->redrawAt());
    EXPECT_LE(*h.gui->redrawAt() - h.now, std::chrono::milliseconds(50));
}

TEST(UiClickable, HoverFollowsTheLayoutMovingUnderARestingPointer) {
    UiHarness h({100, 100});
    Clickable first, second;
    bool switched = false, secondHovered = false;
    // Another view puts another clickable where the pointer rests.
    auto draw = [&](Context& ctx) {
        secondHovered = second.hovered(ctx);
        (switched ? second : first).layout(ctx, box(50, 50));
    };
    h.frame(draw);
    h.gui->queue({.type = InputEvent::Type::Move, .pos = {10, 10}});
    h.frame(draw);
    switched = true;
    h.frame(draw);
    EXPECT_FALSE(secondHovered);
    // The switch is seen once that frame's areas are known: draw again at once.
    ASSERT_TRUE(h.gui->redrawAt());
    EXPECT_EQ(*h.gui->redrawAt(), h.now);
    auto& r = h.frame(draw);
    EXPECT_TRUE(secondHovered);
    EXPECT_EQ(r.items.front().color, rgba(0x88888844));  // the shade, under the box
    EXPECT_FALSE(h.gui->redrawAt());
}

TEST(UiPointer, TagGetsPressDragReleaseInLocalCoordinatesAndFocus) {
    UiHarness h({200, 200});
    int tag = 0;
    std::vector<Event> seen;
    auto draw = [&](Context& ctx) {
        for (const Event& e : ctx.events(&tag)) {
            seen.push_back(e);
            if (e.type == Event::Type::Press) ctx.requestFocus(&tag);
        }
        transformed(ctx, {50, 50}, 2, [&] { ctx.registerArea(&tag, {0, 0, 50, 50}, hitPointer | hitScroll); });
    };
    h.frame(draw);
    using T = InputEvent::Type;
    for (InputEvent e : {InputEvent{.type = T::Press, .pos = {60, 70}}, InputEvent{.type = T::Move, .pos = {300, 300}},
                         InputEvent{.type = T::Release, .pos = {300, 300}}, InputEvent{.type = T::Scroll, .pos = {100, 100}, .scroll = {0, -120}},
                         InputEvent{.type = T::KeyDown, .key = Key::Right}})
        h.gui->queue(e);
    while (h.gui->inputPending()) h.frame(draw);
    h.frame(draw);
    std::vector<Event::Type> types;
    for (const Event& e : seen) types.push_back(e.type);
    // The focus notice arrives with the frame after the one that asked for it.
    EXPECT_EQ(types, (std::vector<Event::Type>{Event::Type::Press, Event::Type::FocusIn, Event::Type::Drag,
                                              Event::Type::Release, Event::Type::Scroll, Event::Type::Key}));
    EXPECT_EQ(seen[0].pos, (PointF{5, 10}));
    EXPECT_EQ(seen[2].pos, (PointF{125, 125}));  // drags follow outside the area
    EXPECT_EQ(seen[4].scroll.y, -120);
    EXPECT_EQ(seen[5].key, Key::Right);
}

TEST(UiList, LaysOutOnlyVisibleRowsAndScrolls) {
    UiHarness h({200, 100});
    List list;
    std::vector<int> laidOut;
    auto draw = [&](Context& ctx) {
        laidOut.clear();
        list.layout(ctx, Theme{}, 1000, [&](Context& c, int i) {
            laidOut.push_back(i);
            return box(200, 20)(c);
        });
    };
    h.frame(draw);
    EXPECT_EQ(laidOut, (std::vector<int>{0, 1, 2, 3, 4}));
    // The scroll bar: 6 px wide, inset 2 px, at least 38 px long, black at alpha 150.
    const Drawn& bar = h.gui->resolved().items.back();
    EXPECT_EQ(bar.rect, (RectF{192, 2, 198, 40}));
    EXPECT_EQ(bar.color, rgba(0x00000096));

    h.gui->queue({.type = InputEvent::Type::Scroll, .pos = {50, 50}, .scroll = {0, 120}});
    h.frame(draw);
    // Rows scrolled out at the top are measured once and dropped.
    EXPECT_EQ(list.first, 2);
    EXPECT_EQ(laidOut, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));

    // Scrolling far past the end keeps the last row at the bottom.
    list.first = 990;
    list.offset = 500;
    h.frame(draw);
    EXPECT_EQ(list.first, 995);
    EXPECT_EQ(list.offset, 0);
    EXPECT_EQ(laidOut.back(), 999);

    // Dragging the indicator to the top of the track scrolls to the start.
    h.gui->queue({.type = InputEvent::Type::Press, .pos = {195, 90}});
    h.gui->queue({.type = InputEvent::Type::Move, .pos = {195, -50}});
    h.gui->queue({.type = InputEvent::Type::Release, .pos = {195, -50}});
    while (h.gui->inputPending()) h.frame(draw);
    EXPECT_EQ(list.first, 0);
}

TEST(UiEditor, FilterRefusesCharactersAndHintShowsWhileEmpty) {
    DigitEditor h;
    // The hint is drawn in the text colour at half alpha: four glyphs.
    const ImU32 hintColour = IM_COL32(0, 0, 0, 0x80);
    EXPECT_EQ(verticesOfColour(h.lastData, hintColour), 4 * 4);
    h.gui->queue({.type = InputEvent::Type::Text, .text = "4a2"});
    h.frame(h.draw);
    h.frame(h.draw);
    EXPECT_EQ(h.ed.text(), "42");
    EXPECT_EQ(verticesOfColour(h.lastData, hintColour), 0);
    h.ed.setText("");
    h.frame(h.draw);
    h.frame(h.draw);
    EXPECT_EQ(h.ed.text(), "");
    EXPECT_EQ(verticesOfColour(h.lastData, hintColour), 4 * 4);
}

TEST(UiEditor, PasteGoesThroughTheFilterAndCopyReachesTheClipboard) {
    DigitEditor h;
    std::string clipboard = "1a2\n3 \xE2\x82\xAC" "4";
    h.gui->setClipboard({.get = [&] { return clipboard; }, .set = [&](const std::string& t) { clipboard = t; }});
    h.keys({Key::V});
    EXPECT_EQ(h.ed.text(), "1234");
    h.keys({Key::A, Key::C});
    EXPECT_EQ(clipboard, "1234");
}

TEST(UiCheckBox, EachClickFlipsTheValueOnce) {
    UiHarness h({200, 50});
    CheckBox box;
    int changes = 0;
    auto draw = [&](Context& ctx) {
        if (box.update(ctx)) ++changes;
        checkBox(ctx, Theme{}, box, "Aktiv");
    };
    h.frame(draw);
    for (bool expected : {true, false, true}) {
        h.click({5, 5}, draw);
        EXPECT_EQ(box.value, expected);
    }
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(h.text("\xE2\x9C\x93"));  // the tick shows while checked
}

TEST(UiButton, TakesAnotherTextSizeAndGrowsToItsMinimumWidth) {
    for (float scale : {1.f, 2.f}) {
        UiHarness h({400, 200}, scale);
        Theme th;
        Clickable standard, small;
        Dimensions standardDims, smallDims;
        auto& r = h.frame([&](Context& ctx) {
            Context loose = ctx.with({{}, ctx.constraints.max});
            standardDims = button(loose, th, standard, "Leeren");
            smallDims = button(loose, th, small, "Leeren", rgba(0x373c4bff), 13);
            Context wide = ctx.with({{ctx.dp(150), 0}, ctx.constraints.max});
            button(wide, th, small, "X", rgba(0x123456ff), 13);
        });
        std::vector<float> textPx;
        std::vector<Color> fills;
        for (const Drawn& d : r.items) {
            if (d.kind == Drawn::Kind::Text) textPx.push_back(d.px);
            if (d.kind == Drawn::Kind::Fill && d.color.a == 0xff) fills.push_back(d.color);
        }
        EXPECT_EQ(textPx, (std::vector<float>{14 * scale, 13 * scale, 13 * scale}));
        EXPECT_EQ(fills, (std::vector<Color>{th.contrastBg, rgba(0x373c4bff), rgba(0x123456ff)}));
        EXPECT_LT(smallDims.size.y, standardDims.size.y) << "insets stay, the text is smaller";
        EXPECT_LT(smallDims.size.x, standardDims.size.x);
        const Drawn* x = h.text("X");
        ASSERT_TRUE(x);
        EXPECT_GT(x->rect.x0, 60 * scale) << "the text is centred in the wider button";
    }
}

TEST(UiLayout, StackKeepsAnExpandedBackgroundBelowLaterChildren) {
    UiHarness h({200, 200});
    auto& r = h.frame([](Context& ctx) {
        Context loose = ctx.with({{}, ctx.constraints.max});
        Stack{}.layout(loose, {
            expanded([](Context& c) {
                fillRect(c, c.constraints.min, rgba(0x222228ff));
                return Dimensions{c.constraints.min};
            }),
            stacked(box(40, 30)),
            stacked(box(20, 50, rgba(0x00ff00ff))),
        });
    });
    // Drawn in the children's order: the background, as large as the
    // largest child in each direction, first.
    std::vector<Color> order;
    for (const Drawn& d : r.items) order.push_back(d.color);
    EXPECT_EQ(order, (std::vector<Color>{rgba(0x222228ff), rgba(0xff0000ff), rgba(0x00ff00ff)}));
    EXPECT_EQ(fillRects(r), (std::vector<RectF>{{0, 0, 40, 50}, {0, 0, 40, 30}, {0, 0, 20, 50}}));
}
