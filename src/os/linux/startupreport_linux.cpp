// Start-up messages on Linux: the launcher and the terminal keep the streams.
#include <cstdio>

#include <fmt/format.h>

#include "os/startupreport.h"

void reportStartupFailure(std::string_view text) { fmt::print(stderr, "{}", text); }

void reportStartupInfo(std::string_view text) { fmt::print("{}", text); }
