#pragma once
// The system calls under fileio.cpp, one implementation per platform. They
// report failures as -1 with errno set.
#include <cstddef>
#include <cstdint>
#include <string>

enum class OpenFor { Reading, Replacing, Appending };

// Files created here get the permission bits `mode` where the platform has
// them; descriptors are not inherited by child processes.
int sysOpen(const std::string& path, OpenFor purpose, int mode);
std::int64_t sysRead(int fd, char* buffer, std::size_t size);
std::int64_t sysWrite(int fd, const char* data, std::size_t size);
int sysClose(int fd);
