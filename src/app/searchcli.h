#pragma once
// `mervane -search`: prints the screenshots a search finds, for scripts and
// other tools, from the store read beside a running recorder.
#include <cstdio>
#include <string>
#include <string_view>

#include "app/startup.h"
#include "core/textindex.h"

// Exit codes of the search: 0 also when nothing matched.
constexpr int searchExitFailure = 1;

// Reads the store of the configuration `cmd.configPath` read-only and writes
// one line per matching screenshot, newest first, to `out`; a store that
// cannot be read gives one line on `err` and searchExitFailure.
int runSearchCommand(const CommandLine& cmd, std::FILE* out, std::FILE* err);

// One output line without its line break: local time, program, title and
// snippet separated by tabs, or with `json` one JSON object.
std::string searchResultLine(const SearchHit& hit, std::string_view snippet, bool json);
// A JSON string literal; invalid UTF-8 becomes U+FFFD.
std::string jsonString(std::string_view text);
