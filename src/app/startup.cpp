#include "app/startup.h"

#include <charconv>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "core/db.h"
#include "core/logview.h"

namespace {

struct OptionText {
    std::string_view name, valueName, defaultText, help;
};
constexpr OptionText configOption{"config", "Pfad", "\"config.yaml\"", "Pfad zur Konfigurationsdatei"};
constexpr OptionText intervalOption{"interval", "Sekunden", "0", "Intervall in Sekunden (ueberschreibt config)"};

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

}  // namespace

Result<CommandLine> parseCommandLine(std::span<const std::string_view> args) {
    CommandLine cmd;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--" && i + 1 == args.size()) break;
        if (arg.size() < 2 || arg[0] != '-' || arg == "--")
            return fail(fmt::format("unerwartetes Argument: {}", arg == "--" ? args[i + 1] : arg));

        std::string_view body = arg.substr(arg.starts_with("--") ? 2 : 1);
        const std::size_t eq = body.find('=');
        const std::string_view name = body.substr(0, eq);
        if (name == "h" || name == "help") {
            cmd.help = true;
            return cmd;
        }
        if (name != configOption.name && name != intervalOption.name)
            return fail(fmt::format("unbekannte Option: -{}", name));

        std::string_view value;
        if (eq != std::string_view::npos) {
            value = body.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return fail(fmt::format("Option braucht einen Wert: -{}", name));
        }

        if (name == configOption.name) {
            cmd.configPath = std::string(value);
        } else {
            auto interval = parseInterval(value);
            if (!interval) return std::unexpected(interval.error());
            cmd.interval = *interval;
        }
    }
    return cmd;
}

std::string usageText() {
    std::string text = "Aufruf: mervane [Optionen]\n\n";
    for (const auto& o : {configOption, intervalOption})
        text += fmt::format("  -{} {}\n        {} (Vorgabe: {})\n", o.name, o.valueName, o.help, o.defaultText);
    text += "  -h, -help\n        diese Hilfe zeigen\n\n"
            "Optionen gehen mit - oder --; der Wert folgt nach einem Leerzeichen oder nach \"=\".\n";
    return text;
}

std::string failureLine(std::string_view prefix, const Error& error) {
    std::string line = fmt::format("{}: ", prefix);
    for (char c : error.msg) {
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

void startRetentionTask() {
    std::thread([] {
        for (;;) {
            retentionPass([](std::int64_t days) { return dbCleanup(days); });
            std::this_thread::sleep_for(std::chrono::hours(24));
        }
    }).detach();
}
