#include "base/fileio.h"

#include <cerrno>
#include <cstring>

// The C runtime's descriptor calls; mingw-w64 has this header too.
#include <unistd.h>

#include <fmt/format.h>

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

Error osError(std::string_view op, std::string_view path, int err) {
    return Error{fmt::format("{} {}: {}", op, path, std::strerror(err)), std::error_code(err, std::generic_category())};
}

Result<std::string> readFileLimited(const std::string& path, std::size_t maxBytes) {
    auto fd = openRegularFile(path);
    if (!fd) return std::unexpected(fd.error());
    std::string data;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd->get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(osError("read", path, errno));
        if (n == 0) return data;
        if (data.size() + static_cast<std::size_t>(n) > maxBytes)
            return fail(fmt::format("read {}: Datei groesser als {} Bytes", path, maxBytes),
                        std::make_error_code(std::errc::file_too_large));
        data.append(buf, static_cast<std::size_t>(n));
    }
}

int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}
