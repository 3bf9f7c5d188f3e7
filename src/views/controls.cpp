// The small calendar button shared by the gallery's calendar and the date picker.
#include "views/controls.h"

using namespace ui;

Widget smallBtn(const Theme& th, Clickable& btn, std::string text) {
    return [&th, &btn, text = std::move(text)](Context& ctx) {
        return Inset{0, 0, 2, 2}.layout(ctx, [&](Context& c) { return button(c, th, btn, text); });
    };
}
