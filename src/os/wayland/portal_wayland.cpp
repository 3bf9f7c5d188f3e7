#include "os/wayland/portal_wayland.h"

#include <gio/gunixfdlist.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>

namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* screenCastInterface = "org.freedesktop.portal.ScreenCast";
constexpr const char* invalidArgumentError = "org.freedesktop.portal.Error.InvalidArgument";
constexpr std::uint32_t monitorSources = 1;
constexpr std::uint32_t persistUntilRevoked = 2;
constexpr std::size_t maxTokenBytes = 4096;
// Method calls answer at once; a response may wait for the user's consent.
constexpr int callTimeoutMs = 10'000;
constexpr guint responseTimeoutS = 300;

// A portal method call that failed; `invalidArgument` marks the portal's
// refusal of a request's options (a restore token it does not know).
struct CallFailure {
    Error error;
    bool invalidArgument = false;
};

CallFailure callFailure(std::string_view what, GError* raw) {
    ErrorPtr error(raw);
    gchar* remote = g_dbus_error_get_remote_error(error.get());
    const bool invalid = remote && std::string_view(remote) == invalidArgumentError;
    g_free(remote);
    g_dbus_error_strip_remote_error(error.get());
    return {Error{std::string(what) + ": " + error->message}, invalid};
}

// Request tokens must be unique within this connection.
std::string nextToken(const char* kind) {
    static std::atomic<unsigned> counter{0};
    return std::string("mervane_") + kind + std::to_string(++counter);
}

// The request object path the portal answers on: the caller's unique name
// without ':' and with '.' turned to '_', then the token.
std::string requestPath(GDBusConnection* bus, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    std::ranges::replace(sender, '.', '_');
    return std::string(portalPath) + "/request/" + sender + "/" + token;
}

// The user's "no", told apart from failures by its code.
std::unexpected<Error> refusedByUser(const char* method) {
    return fail(std::string(method) + ": bildschirmfreigabe abgelehnt",
                std::make_error_code(std::errc::operation_canceled));
}

struct ResponseWait {
    GMainContext* context = nullptr;
    std::optional<std::uint32_t> code;
    VariantPtr results;
    bool timedOut = false;
};

void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
    auto* wait = static_cast<ResponseWait*>(data);
    guint32 code = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    wait->code = code;
    wait->results.reset(results);
}

gboolean onResponseTimeout(gpointer data) {
    static_cast<ResponseWait*>(data)->timedOut = true;
    return G_SOURCE_REMOVE;
}

// Calls a ScreenCast method whose answer comes as a Request.Response signal.
// `build` adds the method's leading arguments; the options get the
// handle_token. The subscription is in place before the call, so a quick
// answer is never missed.
template <class BuildArgs>
Result<VariantPtr> request(GDBusConnection* bus, const char* method, const char* signature, BuildArgs build,
                           GVariantBuilder* options, bool* invalidArgument = nullptr) {
    const std::string token = nextToken("req");
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));

    ContextPtr context(g_main_context_new());
    ResponseWait wait{context.get(), {}, nullptr, false};
    g_main_context_push_thread_default(context.get());
    guint subscription = g_dbus_connection_signal_subscribe(
        bus, portalName, "org.freedesktop.portal.Request", "Response", requestPath(bus, token).c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onResponse, &wait, nullptr);
    g_main_context_pop_thread_default(context.get());

    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE(signature));
    build(&args);
    g_variant_builder_add_value(&args, g_variant_builder_end(options));
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, portalName, portalPath, screenCastInterface, method,
                                                 g_variant_builder_end(&args), G_VARIANT_TYPE("(o)"),
                                                 G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &raw));
    Result<VariantPtr> result = fail("");
    if (!reply) {
        CallFailure failure = callFailure(method, raw);
        if (invalidArgument) *invalidArgument = failure.invalidArgument;
        result = std::unexpected(failure.error);
    } else {
        GSource* timeout = g_timeout_source_new_seconds(responseTimeoutS);
        g_source_set_callback(timeout, onResponseTimeout, &wait, nullptr);
        g_source_attach(timeout, context.get());
        while (!wait.code && !wait.timedOut) g_main_context_iteration(context.get(), TRUE);
        g_source_destroy(timeout);
        g_source_unref(timeout);
        if (!wait.code) result = fail(std::string(method) + ": keine antwort des portals");
        else if (*wait.code == 1) result = refusedByUser(method);
        else if (*wait.code != 0) result = fail(std::string(method) + ": vom portal abgebrochen");
        else result = std::move(wait.results);
    }
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    // Drains a response that raced the unsubscription, so none is left
    // pointing at `wait`.
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    return result;
}

GVariantBuilder* newOptions() { return g_variant_builder_new(G_VARIANT_TYPE_VARDICT); }

struct BuilderUnref {
    void operator()(GVariantBuilder* b) const { g_variant_builder_unref(b); }
};
using OptionsPtr = std::unique_ptr<GVariantBuilder, BuilderUnref>;

std::optional<std::string> savedToken(const std::string& path) {
    auto text = readFileLimited(path, maxTokenBytes);
    if (!text || text->empty() || !g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr))
        return std::nullopt;
    return *text;
}

std::vector<PortalStream> streamsOf(GVariant* results) {
    std::vector<PortalStream> streams;
    VariantPtr list(g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")));
    if (!list) return streams;
    GVariantIter iter;
    g_variant_iter_init(&iter, list.get());
    guint32 node = 0;
    GVariant* props = nullptr;
    while (g_variant_iter_next(&iter, "(u@a{sv})", &node, &props)) {
        VariantPtr owned(props);
        PortalStream stream{node, {}};
        g_variant_lookup(props, "position", "(ii)", &stream.bounds.x, &stream.bounds.y);
        g_variant_lookup(props, "size", "(ii)", &stream.bounds.width, &stream.bounds.height);
        streams.push_back(stream);
    }
    return streams;
}

std::uint32_t portalVersion(GDBusConnection* bus) {
    VariantPtr reply(g_dbus_connection_call_sync(bus, portalName, portalPath, "org.freedesktop.DBus.Properties", "Get",
                                                 g_variant_new("(ss)", screenCastInterface, "version"),
                                                 G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs,
                                                 nullptr, nullptr));
    if (!reply) return 0;
    VariantPtr value;
    {
        GVariant* inner = nullptr;
        g_variant_get(reply.get(), "(v)", &inner);
        value.reset(inner);
    }
    return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value.get()) : 0;
}

}  // namespace

bool screenCastPortalReachable() {
    auto bus = connectSessionBus();
    return bus && portalVersion(bus->get()) > 0;
}

Result<std::unique_ptr<ScreenCastSession>> ScreenCastSession::open(const std::string& tokenPath) {
    auto bus = connectSessionBus();
    if (!bus) return std::unexpected(wrap("portal", bus.error()));
    // Restore tokens came with version 4; older portals ask every time.
    const bool canPersist = portalVersion(bus->get()) >= 4;
    std::optional<std::string> token = canPersist ? savedToken(tokenPath) : std::nullopt;
    std::unique_ptr<ScreenCastSession> session(new ScreenCastSession(std::move(*bus)));
    GDBusConnection* conn = session->bus_.get();

    OptionsPtr createOptions(newOptions());
    const std::string sessionToken = nextToken("session");
    g_variant_builder_add(createOptions.get(), "{sv}", "session_handle_token", g_variant_new_string(sessionToken.c_str()));
    auto created = request(conn, "CreateSession", "(a{sv})", [](GVariantBuilder*) {}, createOptions.get());
    if (!created) return std::unexpected(created.error());
    // A string in version 4 replies, an object path in some others.
    VariantPtr handle(g_variant_lookup_value(created->get(), "session_handle", nullptr));
    if (!handle || !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                     g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH)))
        return fail("CreateSession: keine sitzung");
    session->handle_ = g_variant_get_string(handle.get(), nullptr);
    const auto withHandle = [&](GVariantBuilder* args) {
        g_variant_builder_add(args, "o", session->handle_.c_str());
    };

    OptionsPtr selectOptions(newOptions());
    g_variant_builder_add(selectOptions.get(), "{sv}", "types", g_variant_new_uint32(monitorSources));
    g_variant_builder_add(selectOptions.get(), "{sv}", "multiple", g_variant_new_boolean(TRUE));
    if (canPersist) g_variant_builder_add(selectOptions.get(), "{sv}", "persist_mode", g_variant_new_uint32(persistUntilRevoked));
    if (token) g_variant_builder_add(selectOptions.get(), "{sv}", "restore_token", g_variant_new_string(token->c_str()));
    bool invalidArgument = false;
    auto selected = request(conn, "SelectSources", "(oa{sv})", withHandle, selectOptions.get(), &invalidArgument);
    if (!selected && invalidArgument && token) {
        // A token the portal no longer knows: forget it and ask the user.
        std::remove(tokenPath.c_str());
        session.reset();
        return open(tokenPath);
    }
    if (!selected) return std::unexpected(selected.error());

    OptionsPtr startOptions(newOptions());
    auto started = request(
        conn, "Start", "(osa{sv})",
        [&](GVariantBuilder* args) {
            withHandle(args);
            g_variant_builder_add(args, "s", "");  // no parent window
        },
        startOptions.get());
    if (!started) return std::unexpected(started.error());
    session->streams_ = streamsOf(started->get());
    if (session->streams_.empty()) return fail("Start: kein bildschirm freigegeben");
    const gchar* newToken = nullptr;
    if (g_variant_lookup(started->get(), "restore_token", "&s", &newToken)) {
        if (auto saved = writeFileAtomic(tokenPath, newToken, 0600); !saved)
            return std::unexpected(wrap("freigabe speichern", saved.error()));
    }
    return session;
}

ScreenCastSession::~ScreenCastSession() {
    if (handle_.empty()) return;
    // Closing ends the streams at once rather than when the bus connection goes.
    VariantPtr reply(g_dbus_connection_call_sync(bus_.get(), portalName, handle_.c_str(), "org.freedesktop.portal.Session",
                                                 "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, callTimeoutMs,
                                                 nullptr, nullptr));
}

Result<UniqueFd> ScreenCastSession::openPipeWireRemote() {
    GUnixFDList* rawFds = nullptr;
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
        bus_.get(), portalName, portalPath, screenCastInterface, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", handle_.c_str(), nullptr), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        callTimeoutMs, nullptr, &rawFds, nullptr, &raw));
    if (!reply) return std::unexpected(callFailure("OpenPipeWireRemote", raw).error);
    std::unique_ptr<GUnixFDList, GDeleter<g_object_unref>> fds(rawFds);
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    int fd = fds ? g_unix_fd_list_get(fds.get(), index, &raw) : -1;
    if (fd < 0) {
        if (raw) g_error_free(raw);
        return fail("OpenPipeWireRemote: kein dateideskriptor");
    }
    return UniqueFd(fd);
}
