#pragma once
// Small file helpers with errors as values, on file descriptors (the C
// runtime's on Windows). Every error made from an errno keeps it in
// Error::code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

// Owns a file descriptor; closes it on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// "<op> <path>: <system message>", with the errno as the error code.
Error osError(std::string_view op, std::string_view path, int err);

// Opens a regular file for reading, never waiting on a FIFO or device;
// anything else is an error.
Result<UniqueFd> openRegularFile(const std::string& path);

// Reads the whole regular file, never waiting on a FIFO or device; anything
// but a regular file, or a file larger than maxBytes, is an error.
Result<std::string> readFileLimited(const std::string& path, std::size_t maxBytes);

// Replaces the file's contents in one step: the data goes to a temporary
// file in the same folder, is flushed to the disk and renamed over the old
// file, so a crash or a full disk never leaves a partial file behind. The
// old file keeps its permission bits (a new one gets `newFileMode`); a file
// we may not write, or a directory, is refused as an in-place write would
// be. A symbolic link stays and its target is replaced.
Status writeFileAtomic(const std::string& path, std::string_view data, int newFileMode);

// Writes all of `data`, continuing after short writes and interruptions.
// Returns the errno of a failed write, 0 on success.
int writeAll(int fd, std::string_view data);

struct AppendFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Opens `path` for appending, creating it owner read/write if it is missing,
// with its current size; a failure gives a closed file, and so do a link, a
// file of another user and anything but a regular file (Linux).
AppendFile openAppendFile(const std::string& path);
