#pragma once
// The program file of a process, for window context and exclusions.
#include <cstdint>
#include <string>

// The file name of the program process `pid` runs, as the kernel links it;
// empty when it cannot be read (another user's process, gone by now).
std::string programFileName(std::uint32_t pid);
