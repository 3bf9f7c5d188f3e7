// The recorder's own windows, known by process id and application id.
#include "os/linux/ownwindow_linux.h"

#include <unistd.h>

#include <string>

#include "os/procname.h"

bool isOwnAppId(std::string_view appId) {
    static const std::string own = programFileName(static_cast<std::uint32_t>(getpid()));
    return !appId.empty() && appId == own;
}

bool isOwnWindow(std::uint32_t pid, std::string_view appId) {
    return pid == static_cast<std::uint32_t>(getpid()) && isOwnAppId(appId);
}
