#include "privatefs.h"

#include <filesystem>
#include <fstream>

// Windows has no permission bits of this kind: a user's profile folders are
// already private to that user, so plain creation is enough.

Status makePrivateDirs(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("mkdir " + dir + ": " + ec.message(), ec);
    return {};
}

Status createPrivateFile(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return {};
    std::ofstream file(path, std::ios::binary | std::ios::app);
    if (!file) return fail("open " + path + ": cannot create file");
    return {};
}

void restrictToOwner(const std::string&) {}
