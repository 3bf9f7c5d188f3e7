#include "fileio.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "fileio_sys.h"

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) sysClose(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) sysClose(fd_);
}

Error osError(std::string_view op, std::string_view path, int err) {
    return Error{fmt::format("{} {}: {}", op, path, std::strerror(err)), std::error_code(err, std::generic_category())};
}

Result<std::string> readFileLimited(const std::string& path, std::size_t maxBytes) {
    UniqueFd fd(sysOpen(path, OpenFor::Reading, 0));
    if (!fd) return std::unexpected(osError("open", path, errno));
    std::string data;
    char buf[16384];
    for (;;) {
        const std::int64_t n = sysRead(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(osError("read", path, errno));
        if (n == 0) return data;
        if (data.size() + static_cast<std::size_t>(n) > maxBytes)
            return fail(fmt::format("read {}: Datei groesser als {} Bytes", path, maxBytes),
                        std::make_error_code(std::errc::file_too_large));
        data.append(buf, static_cast<std::size_t>(n));
    }
}

Status writeFileInPlace(const std::string& path, std::string_view data, int mode) {
    UniqueFd fd(sysOpen(path, OpenFor::Replacing, mode));
    if (!fd) return std::unexpected(osError("open", path, errno));
    if (int err = writeAll(fd.get(), data)) return std::unexpected(osError("write", path, err));
    if (sysClose(fd.release()) != 0) return std::unexpected(osError("close", path, errno));
    return {};
}

int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const std::int64_t n = sysWrite(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

UniqueFd openForAppending(const std::string& path, int mode) { return UniqueFd(sysOpen(path, OpenFor::Appending, mode)); }
