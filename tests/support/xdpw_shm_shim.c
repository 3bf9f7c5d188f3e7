// LD_PRELOAD shim for xdg-desktop-portal-wlr 0.7 in the headless test stack.
//
// That portal refuses to start a screen cast unless wlr-screencopy (version 3)
// announces a DMA-BUF format for the frame. A compositor without a GPU (sway on
// the pixman renderer) announces only its shared-memory format, so every
// Start fails with "unable to receive a valid format from wlr_screencopy".
// The shim wraps the listener the portal installs on each screencopy frame:
// whenever the compositor reports a shared-memory buffer, the portal also
// hears a DMA-BUF format event of the same pixel layout and size. No DMA-BUF
// can be allocated without a GPU, so the portal then offers, and the
// recorder takes, shared-memory buffers.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <wayland-client-core.h>

// The frame events of zwlr_screencopy_frame_v1 version 3, in protocol order.
struct frame_listener {
    void (*buffer)(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width, uint32_t height,
                   uint32_t stride);
    void (*flags)(void *data, struct wl_proxy *frame, uint32_t flags);
    void (*ready)(void *data, struct wl_proxy *frame, uint32_t sec_hi, uint32_t sec_lo, uint32_t nsec);
    void (*failed)(void *data, struct wl_proxy *frame);
    void (*damage)(void *data, struct wl_proxy *frame, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    void (*linux_dmabuf)(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width, uint32_t height);
    void (*buffer_done)(void *data, struct wl_proxy *frame);
};

// The portal installs one static listener for all its frames.
static const struct frame_listener *portal_listener;
static struct frame_listener wrapped_listener;

// wl_shm formats equal DRM fourcc codes except the first two.
static uint32_t drm_format_of_shm(uint32_t shm_format) {
    if (shm_format == 0) return 0x34325241;  // ARGB8888 'AR24'
    if (shm_format == 1) return 0x34325258;  // XRGB8888 'XR24'
    return shm_format;
}

static void buffer_with_dmabuf_format(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width,
                                      uint32_t height, uint32_t stride) {
    portal_listener->buffer(data, frame, format, width, height, stride);
    if (portal_listener->linux_dmabuf)
        portal_listener->linux_dmabuf(data, frame, drm_format_of_shm(format), width, height);
}

int wl_proxy_add_listener(struct wl_proxy *proxy, void (**implementation)(void), void *data) {
    static int (*next)(struct wl_proxy *, void (**)(void), void *);
    if (!next) next = (int (*)(struct wl_proxy *, void (**)(void), void *))dlsym(RTLD_NEXT, "wl_proxy_add_listener");
    if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") == 0) {
        if (!portal_listener) {
            portal_listener = (const struct frame_listener *)implementation;
            wrapped_listener = *portal_listener;
            wrapped_listener.buffer = buffer_with_dmabuf_format;
        }
        if ((const struct frame_listener *)implementation == portal_listener)
            implementation = (void (**)(void))&wrapped_listener;
    }
    return next(proxy, implementation, data);
}
