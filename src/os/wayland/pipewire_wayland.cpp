#include "os/wayland/pipewire_wayland.h"

#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>

#include <atomic>
#include <cstring>
#include <mutex>

using namespace std::chrono;

namespace {

// Frames are rare events for us: at most one a second is asked for. Asking
// for less than 1/1 makes the wlroots portal divide by zero.
constexpr spa_fraction noFixedRate{0, 1};
constexpr spa_fraction oneFramePerSecond{1, 1};
constexpr spa_rectangle anySizeDefault{1920, 1080}, anySizeMin{1, 1}, anySizeMax{16384, 16384};

void initPipeWireOnce() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

std::optional<PixelOrder> pixelOrderOf(spa_video_format format) {
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
        return PixelOrder::BGRA;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
        return PixelOrder::RGBA;
    default:
        return std::nullopt;
    }
}

const spa_pod* formatOffer(spa_pod_builder* b) {
    spa_rectangle def = anySizeDefault, min = anySizeMin, max = anySizeMax;
    spa_fraction rate = noFixedRate, maxRate = oneFramePerSecond;
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&def, &min, &max), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate), SPA_FORMAT_VIDEO_maxFramerate,
        SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &maxRate, &maxRate)));
}

// Mapped memory only: the frames are read by the CPU. The stream keeps its
// newest buffer until the next one arrives; with the two buffers producers
// offer by default, the producer would then be left with one and drop the
// frames that find it still in flight, so more are asked for.
constexpr int buffersWanted = 4, buffersLeast = 3, buffersMost = 8;

const spa_pod* bufferRequest(spa_pod_builder* b) {
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(buffersWanted, buffersLeast, buffersMost), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
}

}  // namespace

// The thread loop, context and core of one PipeWire connection.
struct PipeWireFrames::Loop {
    pw_thread_loop* thread = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    std::atomic<bool> broken{false};

    ~Loop() {
        if (thread) pw_thread_loop_stop(thread);
        if (core) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
        }
        if (context) pw_context_destroy(context);
        if (thread) pw_thread_loop_destroy(thread);
    }
};

// One screen-cast stream and the newest buffer it delivered. Everything
// here is touched only with the thread loop locked.
struct PipeWireFrames::Stream {
    Loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    PixelOrder order = PixelOrder::BGRA;
    bool formatKnown = false;
    int width = 0, height = 0;
    pw_buffer* newest = nullptr;
    steady_clock::time_point newestAt;
    std::atomic<bool> broken{false};

    ~Stream() {
        if (!stream) return;
        spa_hook_remove(&listener);
        pw_stream_destroy(stream);
    }

    // Keeps the newest of the buffers waiting and gives the others back at
    // once, so the producer never runs out.
    void takeNewest() {
        pw_buffer* latest = nullptr;
        while (pw_buffer* b = pw_stream_dequeue_buffer(stream)) {
            if (latest) pw_stream_queue_buffer(stream, latest);
            latest = b;
        }
        if (!latest) return;
        const spa_data& data = latest->buffer->datas[0];
        if (!data.data || !data.chunk || data.chunk->size == 0 || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
            pw_stream_queue_buffer(stream, latest);
            return;
        }
        if (newest) pw_stream_queue_buffer(stream, newest);
        newest = latest;
        newestAt = steady_clock::now();
        pw_thread_loop_signal(loop->thread, false);
    }

    void formatChanged(const spa_pod* param) {
        spa_video_info_raw info{};
        if (!param || spa_format_video_raw_parse(param, &info) < 0) return;
        auto order = pixelOrderOf(info.format);
        if (!order) return;
        this->order = *order;
        width = static_cast<int>(info.size.width);
        height = static_cast<int>(info.size.height);
        formatKnown = true;
        std::uint8_t buffer[256];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[] = {bufferRequest(&b)};
        pw_stream_update_params(stream, params, 1);
    }
};

namespace {

void onProcess(void* data) { static_cast<PipeWireFrames::Stream*>(data)->takeNewest(); }

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    if (id == SPA_PARAM_Format) static_cast<PipeWireFrames::Stream*>(data)->formatChanged(param);
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* s = static_cast<PipeWireFrames::Stream*>(data);
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
        s->broken = true;
        pw_thread_loop_signal(s->loop->thread, false);
    }
}

constexpr pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    return events;
}();

void onCoreError(void* data, std::uint32_t id, int, int, const char*) {
    // Errors on the core object itself mean the connection is gone.
    if (id == PW_ID_CORE) static_cast<PipeWireFrames::Loop*>(data)->broken = true;
}

constexpr pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = onCoreError;
    return events;
}();

// Holds the thread loop's lock for a scope.
class LoopLock {
public:
    explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~LoopLock() { pw_thread_loop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pw_thread_loop* loop_;
};

}  // namespace

Result<std::unique_ptr<PipeWireFrames>> PipeWireFrames::connect(UniqueFd remote, const std::vector<std::uint32_t>& nodes) {
    initPipeWireOnce();
    std::unique_ptr<PipeWireFrames> frames(new PipeWireFrames());
    frames->loop_ = std::make_unique<Loop>();
    Loop& loop = *frames->loop_;
    loop.thread = pw_thread_loop_new("mervane-screencast", nullptr);
    if (!loop.thread) return fail("pipewire: thread-loop");
    loop.context = pw_context_new(pw_thread_loop_get_loop(loop.thread), nullptr, 0);
    if (!loop.context) return fail("pipewire: kontext");
    if (pw_thread_loop_start(loop.thread) < 0) return fail("pipewire: thread-loop starten");

    LoopLock lock(loop.thread);
    loop.core = pw_context_connect_fd(loop.context, remote.release(), nullptr, 0);
    if (!loop.core) return fail("pipewire: verbindung zum portal");
    pw_core_add_listener(loop.core, &loop.coreListener, &coreEvents, &loop);
    for (std::uint32_t node : nodes) {
        auto stream = std::make_unique<Stream>();
        stream->loop = &loop;
        stream->stream = pw_stream_new(loop.core, "mervane-screen",
                                       pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                         PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!stream->stream) return fail("pipewire: stream anlegen");
        pw_stream_add_listener(stream->stream, &stream->listener, &streamEvents, stream.get());
        std::uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[] = {formatOffer(&b)};
        int rc = pw_stream_connect(stream->stream, PW_DIRECTION_INPUT, node,
                                   static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                   params, 1);
        if (rc < 0) return fail("pipewire: stream verbinden");
        frames->streams_.push_back(std::move(stream));
    }
    return frames;
}

PipeWireFrames::~PipeWireFrames() {
    if (!loop_ || !loop_->thread) return;
    {
        LoopLock lock(loop_->thread);
        streams_.clear();
    }
}

bool PipeWireFrames::healthy() const {
    if (loop_->broken) return false;
    for (const auto& s : streams_)
        if (s->broken) return false;
    return true;
}

Result<PipeWireFrames::Copy> PipeWireFrames::copyNewest(std::size_t index, std::vector<std::uint8_t>& out,
                                                        milliseconds firstFrameWait) {
    if (index >= streams_.size()) return fail("bildschirm nicht freigegeben");
    Stream& s = *streams_[index];
    LoopLock lock(loop_->thread);
    const auto deadline = steady_clock::now() + firstFrameWait;
    while (!s.newest && !s.broken && !loop_->broken && steady_clock::now() < deadline)
        pw_thread_loop_timed_wait(loop_->thread, 1);
    if (s.broken || loop_->broken) return fail("bildschirmfreigabe beendet");
    if (!s.newest || !s.formatKnown) return fail("noch kein bild vom bildschirm");

    const spa_data& data = s.newest->buffer->datas[0];
    const std::size_t rowBytes = static_cast<std::size_t>(s.width) * 4;
    const std::size_t stride = data.chunk->stride > 0 ? static_cast<std::size_t>(data.chunk->stride) : rowBytes;
    const std::size_t offset = data.chunk->offset;
    if (s.width <= 0 || s.height <= 0 || offset + stride * (s.height - 1) + rowBytes > data.maxsize)
        return fail("bildpuffer passt nicht zum bildformat");
    out.resize(rowBytes * s.height);
    const auto* src = static_cast<const std::uint8_t*>(data.data) + offset;
    if (stride == rowBytes) {
        std::memcpy(out.data(), src, out.size());
    } else {
        for (int y = 0; y < s.height; ++y) std::memcpy(out.data() + rowBytes * y, src + stride * y, rowBytes);
    }
    return Copy{ImageView{out.data(), s.width, s.height, rowBytes, s.order}, s.newestAt};
}

Result<ScreenCast> openScreenCast(const std::string& tokenPath) {
    auto session = ScreenCastSession::open(tokenPath);
    if (!session) return std::unexpected(wrap("bildschirmfreigabe", session.error()));
    auto remote = (*session)->openPipeWireRemote();
    if (!remote) return std::unexpected(wrap("bildschirmfreigabe", remote.error()));
    std::vector<std::uint32_t> nodes;
    for (const PortalStream& s : (*session)->streams()) nodes.push_back(s.nodeId);
    auto frames = PipeWireFrames::connect(std::move(*remote), nodes);
    if (!frames) return std::unexpected(frames.error());
    return ScreenCast{std::move(*session), std::move(*frames)};
}
