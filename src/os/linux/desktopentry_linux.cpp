#include "os/linux/desktopentry_linux.h"

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/fileio.h"

namespace {

// Desktop entries are a few kilobytes; a larger file is not one.
constexpr std::size_t maxEntryBytes = 256 * 1024;

std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// The folders that hold "applications/", most important first.
std::vector<std::string> dataDirs() {
    const char* home = std::getenv("HOME");
    std::vector<std::string> dirs{envOr("XDG_DATA_HOME", home ? std::string(home) + "/.local/share" : "")};
    std::istringstream system(envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"));
    for (std::string dir; std::getline(system, dir, ':');) dirs.push_back(dir);
    return dirs;
}

// The value of `Exec` in the [Desktop Entry] group.
std::optional<std::string> execLine(const std::string& entry) {
    std::istringstream lines(entry);
    bool inMainGroup = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with('[')) {
            inMainGroup = line.starts_with("[Desktop Entry]");
        } else if (inMainGroup && line.starts_with("Exec")) {
            std::string_view rest = std::string_view(line).substr(4);
            rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
            if (rest.starts_with('=')) return std::string(rest.substr(1));
        }
    }
    return std::nullopt;
}

// The words of an Exec value: split at blanks, with double-quoted words
// whose backslash escapes are undone.
std::vector<std::string> execWords(std::string_view exec) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted && c == '\\' && i + 1 < exec.size()) {
            word += exec[++i];
        } else if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

// The program an Exec value starts; `env VAR=value program` starts program.
std::string programOfExec(std::string_view exec) {
    std::vector<std::string> words = execWords(exec);
    std::size_t first = 0;
    if (!words.empty() && (words[0] == "env" || words[0].ends_with("/env")))
        for (first = 1; first < words.size() && words[first].find('=') != std::string::npos;) ++first;
    if (first >= words.size()) return "";
    const std::string& path = words[first];
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

std::string programOfAppId(const std::string& appId) {
    // Any client picks its own id: it must stay a file name.
    if (appId.empty() || appId.find('/') != std::string::npos || appId.starts_with('.')) return appId;
    for (const std::string& dir : dataDirs()) {
        if (dir.empty()) continue;
        auto entry = readFileLimited(dir + "/applications/" + appId + ".desktop", maxEntryBytes);
        if (!entry) continue;
        const std::optional<std::string> exec = execLine(*entry);
        const std::string program = exec ? programOfExec(*exec) : "";
        return program.empty() ? appId : program;
    }
    return appId;
}
