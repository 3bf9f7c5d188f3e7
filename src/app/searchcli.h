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

// On standard error, once, for a store this version has never opened (from
// before the screen text): only titles and programs are searched.
inline constexpr const char* kTextNotIndexedNotice =
    "bildschirmtext noch nicht erkannt: gesucht wird nur in titeln und programmen";

// Reads the store of the configuration `cmd.configPath` read-only and writes
// one line per matching screenshot, newest first, to `out`; a store that
// cannot be read gives one line on `err` and searchExitFailure. A store
// from before the screen text is searched by title and program (exit 0).
int runSearchCommand(const CommandLine& cmd, std::FILE* out, std::FILE* err);

// One output line without its line break: local time, program, title and
// snippet separated by tabs, or with `json` one JSON object.
std::string searchResultLine(const SearchHit& hit, std::string_view snippet, bool json);
// A JSON string literal; invalid UTF-8 becomes U+FFFD.
std::string jsonString(std::string_view text);
