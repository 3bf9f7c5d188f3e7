#include "fileio.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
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
    // Without O_NONBLOCK, opening a FIFO waits for a writer, possibly for
    // ever; only a regular file is read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::unexpected(osError("open", path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(osError("stat", path, errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(osError("read", path, EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("open {}: keine regulaere Datei", path));
    std::string data;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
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
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) return std::unexpected(osError("open", path, errno));
    if (int err = writeAll(fd.get(), data)) return std::unexpected(osError("write", path, err));
    if (::close(fd.release()) != 0) return std::unexpected(osError("close", path, errno));
    return {};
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
