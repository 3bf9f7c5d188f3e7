#include "fileio.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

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

namespace {

// A temporary file that is removed again unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(std::string pattern) : path_(std::move(pattern)) {
        fd_ = UniqueFd(::mkostemp(path_.data(), O_CLOEXEC));
        if (!fd_) path_.clear();
    }
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    UniqueFd& fd() { return fd_; }
    const std::string& path() const { return path_; }
    void kept() { path_.clear(); }

private:
    std::string path_;
    UniqueFd fd_;
};

// The permission bits the replacement gets, or why the file may not be
// replaced: as with an in-place write, it must be a file we may write.
Result<mode_t> replacementMode(const std::string& path, int newFileMode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return mode_t(newFileMode);
        return std::unexpected(osError("open", path, errno));
    }
    UniqueFd probe(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!probe) return std::unexpected(osError("open", path, errno));
    return mode_t(st.st_mode & 07777);
}

// Makes a rename in `dir` durable; a failure changes nothing the caller
// could act on.
void syncDirectory(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.get());
}

}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view data, int newFileMode) {
    std::error_code ec;
    std::string target = path;
    if (std::filesystem::is_symlink(path, ec)) {
        target = std::filesystem::weakly_canonical(path, ec).string();
        if (ec) return std::unexpected(osError("open", path, ec.value()));
    }
    auto mode = replacementMode(target, newFileMode);
    if (!mode) return std::unexpected(mode.error());

    TempFile tmp(target + ".XXXXXX");
    if (!tmp.fd()) return std::unexpected(osError("open", target, errno));
    if (::fchmod(tmp.fd().get(), *mode) != 0) return std::unexpected(osError("chmod", target, errno));
    if (int err = writeAll(tmp.fd().get(), data)) return std::unexpected(osError("write", target, err));
    if (::fsync(tmp.fd().get()) != 0) return std::unexpected(osError("fsync", target, errno));
    if (::close(tmp.fd().release()) != 0) return std::unexpected(osError("close", target, errno));
    if (::rename(tmp.path().c_str(), target.c_str()) != 0) return std::unexpected(osError("rename", target, errno));
    tmp.kept();
    syncDirectory(std::filesystem::path(target).parent_path());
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
