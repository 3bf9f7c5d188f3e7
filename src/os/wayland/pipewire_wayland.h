#pragma once
// The frames of the portal's screen-cast streams, received through
// libpipewire on a thread of its own. Each stream keeps only its newest
// buffer; a capture copies that into a buffer reused between captures.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/fileio.h"
#include "core/imaging.h"
#include "os/wayland/portal_wayland.h"

struct pw_thread_loop;

class PipeWireFrames {
public:
    // Connects on the portal's PipeWire fd and starts one stream per node.
    static Result<std::unique_ptr<PipeWireFrames>> connect(UniqueFd remote, const std::vector<std::uint32_t>& nodes);
    ~PipeWireFrames();
    PipeWireFrames(const PipeWireFrames&) = delete;
    PipeWireFrames& operator=(const PipeWireFrames&) = delete;

    // A frame copied out of a stream, and when the stream delivered it.
    struct Copy {
        ImageView view;
        std::chrono::steady_clock::time_point arrived;
    };
    // Copies the newest frame of stream `index` into `out`, waiting up to
    // `firstFrameWait` for a stream's first frame. The view points into `out`.
    Result<Copy> copyNewest(std::size_t index, std::vector<std::uint8_t>& out,
                            std::chrono::milliseconds firstFrameWait);
    // False once PipeWire or the portal ended a stream or the connection.
    bool healthy() const;

    // Defined in the implementation; public so PipeWire's C callbacks reach them.
    struct Loop;
    struct Stream;

private:
    PipeWireFrames() = default;
    std::unique_ptr<Loop> loop_;
    std::vector<std::unique_ptr<Stream>> streams_;
};

// A portal screen cast with its streams running: every monitor the user
// shared, in the session's order.
struct ScreenCast {
    std::unique_ptr<ScreenCastSession> session;
    std::unique_ptr<PipeWireFrames> frames;  // streams of session; ended before it
};
// Opens the session (see ScreenCastSession::open for `tokenPath`) and
// connects to its streams.
Result<ScreenCast> openScreenCast(const std::string& tokenPath);
