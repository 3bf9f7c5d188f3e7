#pragma once
// Files that hold the user's screen history are private to the user: folders
// are created owner-only (0700) and files owner read/write (0600) where the
// platform has permission bits.
#include <cstdio>
#include <string>

#include "base/error.h"

// Creates `dir` and every missing parent, each new folder owner-only.
// Folders that already exist are left as they are. On failure the folders
// this call created are removed again.
Status makePrivateDirs(const std::string& dir);
// Takes every right of group and others from an existing folder or regular
// file that belongs to the user (0755 becomes 0700, 0644 becomes 0600);
// anything else, and a path where nothing is, stays as it is. Tightens what
// older runs left behind.
void restrictToOwner(const std::string& path);
// Creates `path` as an empty owner-only file unless something already exists
// there; an existing file is neither changed nor opened.
Status createPrivateFile(const std::string& path);

// Creates a new owner-only file for writing; fails with
// std::errc::file_exists when something is already there.
Result<std::FILE*> createNewPrivateFile(const std::string& path);

// Renames `from` to `to` unless something is already at `to`, which fails
// with std::errc::file_exists and leaves both as they were.
Status renameNoReplace(const std::string& from, const std::string& to);
