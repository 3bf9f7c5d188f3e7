#include "app/startup.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app/tray.h"
#include "core/db.h"
#include "core/logview.h"

namespace {

struct OptionText {
    std::string_view name, valueName, defaultText, help;
};
constexpr OptionText configOption{"config", "Pfad", "\"config.yaml\"", "Pfad zur Konfigurationsdatei"};
constexpr OptionText intervalOption{"interval", "Sekunden", "0", "Intervall in Sekunden (ueberschreibt config)"};
constexpr OptionText searchOption{"search", "Woerter", "keine",
                                  "Screenshots mit diesen Woertern in Titel, Programm oder Bildschirmtext ausgeben"};
constexpr OptionText jsonOption{"json", "", "", "mit -search: ein JSON-Objekt je Zeile"};

Result<std::int64_t> parseInterval(std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range)
        return fail(fmt::format("ungueltiger Wert \"{}\" fuer Option -interval: ausserhalb des Wertebereichs", text));
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return fail(fmt::format("ungueltiger Wert \"{}\" fuer Option -interval: keine ganze Zahl", text));
    return value;
}

void appendSearchWord(std::string& search, std::string_view word) {
    if (!search.empty()) search += ' ';
    search += word;
}

Status applyOption(CommandLine& cmd, std::string_view name, std::string_view value) {
    if (name == configOption.name) {
        cmd.configPath = std::string(value);
    } else if (name == searchOption.name) {
        appendSearchWord(cmd.search.emplace(), value);
    } else {
        auto interval = parseInterval(value);
        if (!interval) return std::unexpected(interval.error());
        cmd.interval = *interval;
    }
    return {};
}

Status checkSearch(const CommandLine& cmd) {
    if (cmd.json && !cmd.search) return fail("Option -json gilt nur mit -search");
    if (cmd.search && cmd.search->find_first_not_of(" \t") == std::string::npos)
        return fail("Option -search braucht mindestens ein Wort");
    return {};
}

}  // namespace

Result<CommandLine> parseCommandLine(std::span<const std::string_view> args) {
    CommandLine cmd;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--" && i + 1 == args.size()) break;
        // Words after the search option belong to the search: scripts may
        // pass them unquoted.
        if (cmd.search && !arg.starts_with('-')) {
            appendSearchWord(*cmd.search, arg);
            continue;
        }
        if (arg.size() < 2 || arg[0] != '-' || arg == "--")
            return fail(fmt::format("unerwartetes Argument: {}", arg == "--" ? args[i + 1] : arg));

        std::string_view body = arg.substr(arg.starts_with("--") ? 2 : 1);
        const std::size_t eq = body.find('=');
        const std::string_view name = body.substr(0, eq);
        if (name == "h" || name == "help") {
            cmd.help = true;
            return cmd;
        }
        if (name == jsonOption.name && eq == std::string_view::npos) {
            cmd.json = true;
            continue;
        }
        if (name != configOption.name && name != intervalOption.name && name != searchOption.name)
            return fail(fmt::format("unbekannte Option: -{}", name));

        std::string_view value;
        if (eq != std::string_view::npos) {
            value = body.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return fail(fmt::format("Option braucht einen Wert: -{}", name));
        }
        if (auto applied = applyOption(cmd, name, value); !applied) return std::unexpected(applied.error());
    }
    if (auto checked = checkSearch(cmd); !checked) return std::unexpected(checked.error());
    return cmd;
}

bool asksForSearch(std::span<const std::string_view> args) {
    return std::ranges::any_of(args, [](std::string_view arg) {
        if (!arg.starts_with('-')) return false;
        std::string_view body = arg.substr(arg.starts_with("--") ? 2 : 1);
        return body == searchOption.name || body.starts_with(std::string(searchOption.name) + "=");
    });
}

std::string usageText() {
    std::string text = "Aufruf: mervane [Optionen]\n\n";
    for (const auto& o : {configOption, intervalOption, searchOption})
        text += fmt::format("  -{} {}\n        {} (Vorgabe: {})\n", o.name, o.valueName, o.help, o.defaultText);
    text += fmt::format("  -{}\n        {}\n", jsonOption.name, jsonOption.help);
    text += "  -h, -help\n        diese Hilfe zeigen\n\n"
            "Optionen gehen mit - oder --; der Wert folgt nach einem Leerzeichen oder nach \"=\".\n";
    return text;
}

namespace {

// A part of a message longer than this (a path, an option's value) keeps
// its head and tail; the middle gives way to "...".
constexpr std::size_t maxShownPartBytes = 160;
constexpr std::size_t keptEndBytes = 70;

bool continuesCharacter(std::string_view text, std::size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

std::string shortenedPart(std::string_view part) {
    if (part.size() <= maxShownPartBytes) return std::string(part);
    std::size_t headEnd = keptEndBytes, tailStart = part.size() - keptEndBytes;
    while (continuesCharacter(part, headEnd)) --headEnd;
    while (continuesCharacter(part, tailStart)) ++tailStart;
    return std::string(part.substr(0, headEnd)) + "..." + std::string(part.substr(tailStart));
}

}  // namespace

std::string shortenedMessage(std::string_view msg) {
    constexpr std::string_view separator = ": ";
    std::string out;
    for (;;) {
        const std::size_t end = msg.find(separator);
        out += shortenedPart(msg.substr(0, end));
        if (end == std::string_view::npos) return out;
        out += separator;
        msg.remove_prefix(end + separator.size());
    }
}

std::string failureLine(std::string_view prefix, const Error& error) {
    std::string line = fmt::format("{}: ", prefix);
    for (char c : shortenedMessage(error.msg)) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else
            line += c;
    }
    return line + '\n';
}

Result<Config> loadStartupConfig(const std::string& path) {
    auto cfg = LoadConfig(path);
    if (!cfg && cfg.error().code == std::errc::no_such_file_or_directory) return defaultConfig();
    return cfg;
}

Config effectiveConfig(Config cfg, std::int64_t intervalOption) {
    if (intervalOption > 0) cfg.IntervalSeconds = intervalOption;
    if (cfg.IntervalSeconds < 1) cfg.IntervalSeconds = 1;
    return cfg;
}

void retentionPass(const CleanupFn& cleanup) {
    const std::int64_t days = appConfig.get()->RetentionDays;
    if (days <= 0) return;
    if (auto deleted = cleanup(days); !deleted) logAdd("Retention-Cleanup: %v", deleted.error());
}

void startupHousekeeping() {
    // Every start opens a session; those of earlier runs that stored
    // nothing would pile up, one per start.
    if (auto emptied = dbDeleteEmptySessions(); !emptied) logAdd("Retention-Cleanup: %v", emptied.error());
    // A run ended between a deletion and its compaction would otherwise
    // leave the freed space in the file for good.
    dbMaybeVacuum();
}

void startRetentionTask() {
    std::thread([] {
        startupHousekeeping();
        for (;;) {
            retentionPass([](std::int64_t days) { return dbCleanup(days); });
            std::this_thread::sleep_for(std::chrono::hours(24));
        }
    }).detach();
}

void integrityPass(const IntegrityCheckFn& check) {
    auto problems = check();
    if (!problems) {
        logAdd("Datenbankpruefung nicht moeglich: %v", problems.error());
        return;
    }
    if (problems->empty()) return;
    logAdd("Datenbank beschaedigt: %v", *problems);
    trayNotice("Datenbank beschaedigt");
}

void startIntegrityCheck() {
    std::thread([] { integrityPass(dbQuickCheck); }).detach();
}
