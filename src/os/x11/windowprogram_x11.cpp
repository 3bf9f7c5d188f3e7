// Which program a window on X11 belongs to: a window's _NET_WM_PID counts
// only on the machine the window says it runs on (a window shown through
// ssh -X carries the id of a process elsewhere); otherwise its class names
// the program.
#include "os/x11/windowprogram_x11.h"

#include <unistd.h>

#include <climits>

namespace {

std::string_view shortName(std::string_view host) { return host.substr(0, host.find('.')); }

const std::string& hostName() {
    static const std::string name = [] {
        char buf[HOST_NAME_MAX + 1] = {};
        return gethostname(buf, sizeof buf - 1) == 0 ? std::string(buf) : std::string();
    }();
    return name;
}

}  // namespace

bool isThisMachine(std::string_view clientMachine) {
    const std::string& host = hostName();
    if (clientMachine.empty() || host.empty()) return false;
    if (clientMachine == host) return true;
    // "box" and "box.example.org" are one host; "box.a" and "box.b" are not.
    const bool eitherShort = clientMachine.find('.') == std::string_view::npos || host.find('.') == std::string::npos;
    return eitherShort && shortName(clientMachine) == shortName(host);
}

std::string windowClassName(std::string_view wmClass) {
    const std::size_t split = wmClass.find('\0');
    if (split == std::string_view::npos) return std::string(wmClass);
    std::string_view className = wmClass.substr(split + 1);
    className = className.substr(0, className.find('\0'));
    return std::string(className.empty() ? wmClass.substr(0, split) : className);
}
