#include "ui/gui.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <cfloat>
#include <cmath>
#include <numbers>

#include "ui/widgets.h"

namespace ui {

namespace {

ImVec2 vec(PointF p) { return {p.x, p.y}; }
ImU32 packed(Color c) { return IM_COL32(c.r, c.g, c.b, c.a); }
ImVec4 floats(Color c) { return {c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f}; }

void mapKeys(ImGuiIO& io) {
    const std::pair<ImGuiKey_, Key> keys[] = {
        {ImGuiKey_Tab, Key::Tab},         {ImGuiKey_LeftArrow, Key::Left},   {ImGuiKey_RightArrow, Key::Right},
        {ImGuiKey_UpArrow, Key::Up},      {ImGuiKey_DownArrow, Key::Down},   {ImGuiKey_PageUp, Key::PageUp},
        {ImGuiKey_PageDown, Key::PageDown}, {ImGuiKey_Home, Key::Home},      {ImGuiKey_End, Key::End},
        {ImGuiKey_Delete, Key::Delete},   {ImGuiKey_Backspace, Key::Backspace}, {ImGuiKey_Space, Key::Space},
        {ImGuiKey_Enter, Key::Enter},     {ImGuiKey_Escape, Key::Escape},    {ImGuiKey_A, Key::A},
        {ImGuiKey_C, Key::C},             {ImGuiKey_V, Key::V},              {ImGuiKey_X, Key::X},
        {ImGuiKey_Y, Key::Y},             {ImGuiKey_Z, Key::Z},
    };
    for (auto [imguiKey, key] : keys) io.KeyMap[imguiKey] = int(key);
}

void styleEditors(ImGuiStyle& style) {
    ImGui::StyleColorsLight(&style);
    style.WindowPadding = {0, 0};
    style.WindowBorderSize = 0;
    style.FramePadding = {0, 0};
    style.FrameBorderSize = 0;
    style.Colors[ImGuiCol_FrameBg] = style.Colors[ImGuiCol_FrameBgHovered] = style.Colors[ImGuiCol_FrameBgActive] =
        ImVec4(0, 0, 0, 0);
}

// ImGui 1.86 has no ellipse primitive.
void addEllipse(ImDrawList* dl, const RectF& r, ImU32 col) {
    const float rx = r.width() / 2, ry = r.height() / 2;
    if (rx <= 0 || ry <= 0) return;
    const ImVec2 c{r.x0 + rx, r.y0 + ry};
    const int segments = std::clamp(int(std::max(rx, ry) * 0.75f), 12, 96);
    for (int i = 0; i < segments; ++i) {
        float a = 2 * std::numbers::pi_v<float> * float(i) / float(segments);
        dl->PathLineTo({c.x + rx * std::cos(a), c.y + ry * std::sin(a)});
    }
    dl->PathFillConvex(col);
}

int refuseFilteredChar(ImGuiInputTextCallbackData* data) {
    auto* ed = static_cast<Editor*>(data->UserData);
    return ed->filter && !ed->filter(char32_t(data->EventChar)) ? 1 : 0;
}

}  // namespace

Result<std::unique_ptr<Gui>> Gui::create(float scale) {
    std::unique_ptr<Gui> gui(new Gui);
    IMGUI_CHECKVERSION();
    gui->imgui_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(gui->imgui_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    // Frames are drawn only when something changes: a blinking caret would
    // freeze half the time.
    io.ConfigInputTextCursorBlink = false;
    mapKeys(io);
    styleEditors(ImGui::GetStyle());
    if (auto st = gui->setScale(scale); !st) return std::unexpected(st.error());
    return gui;
}

Gui::~Gui() {
    if (imgui_) ImGui::DestroyContext(imgui_);
}

void Gui::makeCurrent() const { ImGui::SetCurrentContext(imgui_); }

Status Gui::setScale(float scale) {
    makeCurrent();
    if (auto st = rebuildFonts(scale); !st) return st;
    scale_ = scale;
    return {};
}

Status Gui::rebuildFonts(float scale) {
    if (auto st = fonts_.build(*ImGui::GetIO().Fonts, scale); !st) return st;
    ImGui::GetIO().Fonts->SetTexID(nullptr);
    ++atlasVersion_;
    return {};
}

void Gui::setClipboard(Clipboard clipboard) {
    makeCurrent();
    clipboard_ = std::move(clipboard);
    ImGuiIO& io = ImGui::GetIO();
    io.ClipboardUserData = this;
    io.GetClipboardTextFn = [](void* user) -> const char* {
        auto* gui = static_cast<Gui*>(user);
        gui->pasted_ = gui->clipboard_.get();
        return gui->pasted_.c_str();
    };
    io.SetClipboardTextFn = [](void* user, const char* text) { static_cast<Gui*>(user)->clipboard_.set(text); };
}

std::vector<InputEvent> Gui::takeBatch() {
    std::vector<InputEvent> batch;
    while (!pending_.empty()) {
        batch.push_back(std::move(pending_.front()));
        pending_.pop_front();
        if (batch.back().isTransition()) break;
    }
    return batch;
}

ImDrawData* Gui::frame(Point size, TimePoint now, const std::function<void(Context&)>& draw) {
    makeCurrent();
    std::vector<InputEvent> batch = takeBatch();
    router_.route(batch, ImGui::GetIO().WantTextInput);
    layout(size, now, draw);
    // Text with characters the atlas lacks was measured with the wrong
    // glyphs: lay the frame out again on the new atlas. Its input was
    // taken by the first pass.
    if (learnCharacters() && rebuildFonts(scale_)) {
        router_.route({}, ImGui::GetIO().WantTextInput);
        layout(size, now, draw);
    }
    if (inputPending()) redrawAt_ = now;

    feedLibrary(size, now, batch);
    return emit(size);
}

void Gui::layout(Point size, TimePoint now, const std::function<void(Context&)>& draw) {
    ops_.clear();
    FrameShared shared{&ops_, &router_, &fonts_, ++frameNumber_, std::nullopt};
    Context ctx(shared, exact(size), Metric{scale_}, now);
    draw(ctx);
    resolveOps(ops_, size, resolved_);
    redrawAt_ = shared.redrawAt;
    // The shade must follow the target now under the pointer.
    if (router_.setHits(resolved_.hits)) redrawAt_ = now;
}

bool Gui::learnCharacters() {
    bool added = false;
    for (const Drawn& d : resolved_.items) {
        if (d.kind == Drawn::Kind::Text) added |= fonts_.learn(*d.text);
        if (d.kind == Drawn::Kind::Editor) {
            added |= fonts_.learn(d.editor->editor->text());
            added |= fonts_.learn(d.editor->hint);
        }
    }
    return added;
}

void Gui::feedLibrary(Point size, TimePoint now, const std::vector<InputEvent>& batch) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {float(size.x), float(size.y)};
    float dt = lastFrame_ ? std::chrono::duration<float>(now - *lastFrame_).count() : 1.f / 60;
    io.DeltaTime = std::max(dt, 1e-4f);
    lastFrame_ = now;
    for (const InputEvent& e : batch) {
        switch (e.type) {
        case InputEvent::Type::Move: io.MousePos = vec(e.pos); break;
        case InputEvent::Type::Press:
        case InputEvent::Type::Release:
            io.MousePos = vec(e.pos);
            if (e.button >= 0 && e.button < 5) io.MouseDown[e.button] = e.type == InputEvent::Type::Press;
            break;
        case InputEvent::Type::Scroll:
            io.MouseWheel -= e.scroll.y / 120;
            io.MouseWheelH -= e.scroll.x / 120;
            break;
        case InputEvent::Type::KeyDown:
        case InputEvent::Type::KeyUp: io.KeysDown[int(e.key)] = e.type == InputEvent::Type::KeyDown; break;
        case InputEvent::Type::Text: io.AddInputCharactersUTF8(e.text.c_str()); break;
        case InputEvent::Type::Leave: io.MousePos = {-FLT_MAX, -FLT_MAX}; break;
        }
        if (e.type == InputEvent::Type::KeyDown || e.type == InputEvent::Type::KeyUp) {
            io.KeyShift = e.mods & modShift;
            io.KeyCtrl = e.mods & modCtrl;
            io.KeyAlt = e.mods & modAlt;
            io.KeySuper = e.mods & modSuper;
        }
    }
    // Focus taken by one of our own widgets ends editing.
    if (activeEditor_ && router_.focus() != activeEditor_) {
        ImGui::ClearActiveID();
        activeEditor_ = nullptr;
    }
}

ImDrawData* Gui::emit(Point size) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({float(size.x), float(size.y)});
    ImGui::Begin("##root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    Editor* stillActive = nullptr;
    for (const Drawn& d : resolved_.items) {
        if (d.clip.empty()) continue;
        dl->PushClipRect({d.clip.x0, d.clip.y0}, {d.clip.x1, d.clip.y1}, false);
        const ImU32 col = packed(d.color);
        switch (d.kind) {
        case Drawn::Kind::Fill: dl->AddRectFilled({d.rect.x0, d.rect.y0}, {d.rect.x1, d.rect.y1}, col, d.radius); break;
        case Drawn::Kind::Ellipse: addEllipse(dl, d.rect, col); break;
        case Drawn::Kind::Text: {
            ImFont* f = fonts_.font(d.px);
            dl->AddText(f, d.px, {d.rect.x0, d.rect.y0}, col, d.text->data(), d.text->data() + d.text->size(),
                        d.wrapWidth);
            break;
        }
        case Drawn::Kind::Image:
            dl->AddImage(const_cast<Image*>(d.image), {d.rect.x0, d.rect.y0}, {d.rect.x1, d.rect.y1}, {d.uv.x0, d.uv.y0},
                         {d.uv.x1, d.uv.y1}, col);
            break;
        case Drawn::Kind::Editor:
            emitEditor(d);
            if (ImGui::IsItemActive()) stillActive = d.editor->editor;
            break;
        }
        dl->PopClipRect();
    }
    ImGui::End();
    ImGui::Render();
    if (stillActive && stillActive != activeEditor_) router_.setFocus(stillActive);
    if (!stillActive && activeEditor_ && router_.focus() == activeEditor_) router_.setFocus(nullptr);
    activeEditor_ = stillActive;
    return ImGui::GetDrawData();
}

void Gui::emitEditor(const Drawn& d) {
    const op::EditorBox& box = *d.editor;
    Editor& ed = *box.editor;
    ImGui::PushID(&ed);
    if (ed.takeReplaced() && ImGui::GetActiveID() == ImGui::GetID("##text")) ImGui::ClearActiveID();
    ImGui::SetCursorScreenPos({d.rect.x0, d.rect.y0});
    ImGui::PushFont(fonts_.font(d.px));
    ImGui::PushItemWidth(d.rect.width());
    ImGui::PushStyleColor(ImGuiCol_Text, floats(d.color));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, floats(withAlpha(d.color, 0x80)));
    // The view sees the new text in its next frame: draw that frame now.
    if (ImGui::InputTextWithHint("##text", box.hint.c_str(), &ed.buffer(), ImGuiInputTextFlags_CallbackCharFilter,
                                 refuseFilteredChar, &ed))
        redrawAt_ = lastFrame_;
    ImGui::PopStyleColor(2);
    ImGui::PopItemWidth();
    ImGui::PopFont();
    ImGui::PopID();
}

}  // namespace ui
