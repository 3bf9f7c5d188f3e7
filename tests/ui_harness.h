#pragma once
// Drives a Gui frame by frame without any display, for tests and benchmarks.
#include <gtest/gtest.h>

#include <string_view>

#include "ui/gui.h"
#include "ui/render.h"

struct UiHarness {
    explicit UiHarness(ui::Point size, float scale = 1) : size(size) {
        auto g = ui::Gui::create(scale);
        if (!g) ADD_FAILURE() << g.error().msg;
        else gui = std::move(*g);
    }

    using Draw = std::function<void(ui::Context&)>;

    const ui::Resolved& frame(const Draw& draw) {
        lastData = gui->frame(size, now, draw);
        return gui->resolved();
    }

    // Presses and releases at `p`, drawing frames until all input is taken.
    const ui::Resolved& click(ui::PointF p, const Draw& draw) {
        gui->queue({.type = ui::InputEvent::Type::Press, .pos = p});
        gui->queue({.type = ui::InputEvent::Type::Release, .pos = p});
        while (gui->inputPending()) frame(draw);
        return gui->resolved();
    }

    // Clicks the middle of the input area `target` registered in the last frame.
    const ui::Resolved& clickOn(const void* target, const Draw& draw) {
        for (const ui::HitArea& a : gui->resolved().hits)
            if (a.target == target) return click({(a.rect.x0 + a.rect.x1) / 2, (a.rect.y0 + a.rect.y1) / 2}, draw);
        ADD_FAILURE() << "nothing to click: the target has no input area";
        return gui->resolved();
    }

    // The drawn text items, top to bottom as recorded.
    std::vector<const ui::Drawn*> texts() const {
        std::vector<const ui::Drawn*> out;
        for (const ui::Drawn& d : gui->resolved().items)
            if (d.kind == ui::Drawn::Kind::Text) out.push_back(&d);
        return out;
    }
    const ui::Drawn* text(std::string_view s) const {
        for (const ui::Drawn* d : texts())
            if (*d->text == s) return d;
        return nullptr;
    }

    std::unique_ptr<ui::Gui> gui;
    ui::Point size;
    ui::TimePoint now = ui::Clock::now();
    ImDrawData* lastData = nullptr;
};
