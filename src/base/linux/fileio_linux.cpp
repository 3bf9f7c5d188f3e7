#include "base/fileio.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

Result<UniqueFd> openRegularFile(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer, possibly for
    // ever; only a regular file is read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::unexpected(osError("open", path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(osError("stat", path, errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(osError("read", path, EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("open {}: keine regulaere Datei", path));
    return fd;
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

AppendFile openAppendFile(const std::string& path) {
    // A link planted in place of the file would send the lines elsewhere.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return {};
    return AppendFile{std::move(fd), std::uint64_t(st.st_size)};
}
