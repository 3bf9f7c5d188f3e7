#pragma once
// Free space of a file system, for the recorder's low-disk guard. One
// implementation per platform (diskspace_linux.cpp, diskspace_win32.cpp).
#include <cstdint>
#include <string>

#include "base/error.h"

struct DiskSpace {
    std::uint64_t freeBytes = 0;   // what this user may still write
    std::uint64_t totalBytes = 0;  // size of the file system
};

// The space of the file system that holds `path` (a folder).
Result<DiskSpace> getDiskSpace(const std::string& path);
