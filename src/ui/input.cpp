#include "ui/input.h"

namespace ui {

const HitArea* Router::topmost(PointF p, unsigned flags) const {
    for (auto it = hits_.rbegin(); it != hits_.rend(); ++it) {
        if (!it->rect.contains(p)) continue;
        if (it->flags & flags) return &*it;
        // Presses stop at the first area hit; wheel scrolling passes through
        // areas that do not scroll, to the list or image below.
        if (!(flags & hitScroll)) return nullptr;
    }
    return nullptr;
}

const void* Router::under(PointF p) const {
    for (auto it = hits_.rbegin(); it != hits_.rend(); ++it)
        if (it->rect.contains(p)) return it->target;
    return nullptr;
}

bool Router::setHits(std::vector<HitArea> hits) {
    hits_ = std::move(hits);
    const void* before = hovered_;
    hovered_ = pointerInside_ ? under(pointer_) : nullptr;
    return hovered_ != before;
}

void Router::route(std::span<const InputEvent> batch, bool textInputActive) {
    events_.clear();
    for (auto& [target, e] : focusNotices_) push(target, e);
    focusNotices_.clear();
    for (const InputEvent& e : batch) {
        switch (e.type) {
        case InputEvent::Type::Move: move(e); break;
        case InputEvent::Type::Press: press(e); break;
        case InputEvent::Type::Release: release(e); break;
        case InputEvent::Type::Scroll:
            pointAt(e.pos);
            if (const HitArea* h = topmost(e.pos, hitScroll))
                push(h->target, {.type = Event::Type::Scroll, .pos = h->toLocal(e.pos), .scroll = e.scroll, .mods = e.mods});
            break;
        case InputEvent::Type::KeyDown:
        case InputEvent::Type::KeyUp:
            if (focus_ && !textInputActive)
                push(focus_, {.type = Event::Type::Key, .key = e.key, .mods = e.mods,
                              .keyDown = e.type == InputEvent::Type::KeyDown});
            break;
        case InputEvent::Type::Leave:
            pointerInside_ = false;
            hovered_ = nullptr;
            break;
        case InputEvent::Type::Text: break;  // text goes to the editors only
        }
    }
}

void Router::move(const InputEvent& e) {
    pointAt(e.pos);
    hovered_ = under(e.pos);
    if (buttonsHeld_ && grab_.target && (grab_.flags & hitPointer))
        push(grab_.target, {.type = Event::Type::Drag, .pos = grab_.toLocal(e.pos), .mods = e.mods});
}

void Router::press(const InputEvent& e) {
    pointAt(e.pos);
    bool first = buttonsHeld_ == 0;
    buttonsHeld_ |= 1u << e.button;
    if (!first) return;  // further buttons belong to the running gesture
    const HitArea* h = topmost(e.pos, hitClick | hitPointer);
    grab_ = h ? *h : HitArea{};
    if (!h) return;
    push(h->target, {.type = Event::Type::Press, .pos = h->toLocal(e.pos), .button = e.button, .mods = e.mods});
}

void Router::release(const InputEvent& e) {
    pointAt(e.pos);
    buttonsHeld_ &= ~(1u << e.button);
    if (buttonsHeld_ || !grab_.target) return;
    Event ev{.type = Event::Type::Release, .pos = grab_.toLocal(e.pos), .button = e.button, .mods = e.mods};
    if (grab_.flags & hitClick) {
        // A click counts only when released over the same target.
        const HitArea* h = topmost(e.pos, hitClick | hitPointer);
        ev.type = h && h->target == grab_.target ? Event::Type::Click : Event::Type::Cancel;
    }
    push(grab_.target, ev);
    grab_ = {};
}

std::span<const Event> Router::events(const void* target) const {
    auto it = events_.find(target);
    if (it == events_.end()) return {};
    return it->second;
}

void Router::setFocus(const void* target) {
    if (target == focus_) return;
    if (focus_) focusNotices_.push_back({focus_, {.type = Event::Type::FocusOut}});
    focus_ = target;
    if (focus_) focusNotices_.push_back({focus_, {.type = Event::Type::FocusIn}});
}

}  // namespace ui
