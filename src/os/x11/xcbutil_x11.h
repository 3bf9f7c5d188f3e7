#pragma once
// Helpers shared by the X11 back-ends: owning xcb replies, and the text of
// legacy STRING properties.
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// xcb replies are malloc'ed and freed with free().
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Waits for a reply. An X error (a window closed in between, say) is taken
// and freed here and gives no reply; left alone it would pile up in the
// connection's event queue.
template <class ReplyT, class Cookie>
Reply<ReplyT> await(ReplyT* (*replyFn)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* conn,
                    Cookie cookie) {
    xcb_generic_error_t* error = nullptr;
    Reply<ReplyT> reply(replyFn(conn, cookie, &error));
    std::free(error);
    return reply;
}

// Latin-1 (the STRING type of WM_NAME) to UTF-8.
inline std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
