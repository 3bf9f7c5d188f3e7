#pragma once
// Files that hold the user's screen history are private to the user: folders
// are created owner-only (0700) and files owner read/write (0600) where the
// platform has permission bits.
#include <string>

#include "error.h"

// Creates `dir` and every missing parent, each new folder owner-only.
// Folders that already exist are left as they are.
Status makePrivateDirs(const std::string& dir);
// Creates `path` as an empty owner-only file unless something already exists
// there; an existing file is neither changed nor opened.
Status createPrivateFile(const std::string& path);
