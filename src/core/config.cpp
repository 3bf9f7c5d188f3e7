#include "core/config.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <type_traits>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "base/fileio.h"
#include "base/textfmt.h"

namespace {

// A configuration file is a few hundred bytes; anything this large is a
// wrong path, not a configuration.
constexpr std::size_t maxConfigBytes = 1 << 20;

// ---- Reading ---------------------------------------------------------------

// At most this many bytes of an offending value are quoted in a message.
constexpr std::size_t maxShownValueBytes = 60;

// The value as the message shows it: quoted with its line breaks escaped, so
// the message stays one line, and cut at a character boundary when long.
std::string shownValue(std::string_view value) {
    if (value.size() <= maxShownValueBytes) return quotedText(value);
    std::size_t cut = maxShownValueBytes;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    return quotedText(value.substr(0, cut)) + "...";
}

Error typeError(const YAML::Node& node, std::string_view key, std::string_view expected) {
    std::string shown = node.IsScalar() ? shownValue(node.Scalar()) : std::string("der Wert");
    return Error{fmt::format("yaml: Zeile {}: {}: {} ist {}", node.Mark().line + 1, key, shown, expected)};
}

// yaml-cpp reports a bad conversion by throwing; keep that inside here.
template <class T>
Status decodeScalar(const YAML::Node& node, std::string_view key, std::string_view expected, T& out) {
    if (!node.IsScalar()) return std::unexpected(typeError(node, key, expected));
    try {
        out = node.as<T>();
        return {};
    } catch (const YAML::Exception&) {
        return std::unexpected(typeError(node, key, expected));
    }
}

// An explicit null leaves a scalar field at its default and empties a list.
Status decodeValue(const YAML::Node& n, std::string_view key, std::int64_t& out) {
    return n.IsNull() ? Status{} : decodeScalar(n, key, "keine ganze Zahl", out);
}
Status decodeValue(const YAML::Node& n, std::string_view key, double& out) {
    return n.IsNull() ? Status{} : decodeScalar(n, key, "keine Zahl", out);
}
Status decodeValue(const YAML::Node& n, std::string_view key, bool& out) {
    return n.IsNull() ? Status{} : decodeScalar(n, key, "kein Wahrheitswert", out);
}
Status decodeValue(const YAML::Node& n, std::string_view key, std::string& out) {
    return n.IsNull() ? Status{} : decodeScalar(n, key, "kein Text", out);
}
// What a list item of each type must be, for the error text.
template <class T>
constexpr std::string_view itemExpectation = std::is_same_v<T, std::string> ? "kein Text" : "keine ganze Zahl";

template <class T>
Status decodeValue(const YAML::Node& n, std::string_view key, std::vector<T>& out) {
    if (n.IsNull()) {
        out.clear();
        return {};
    }
    if (!n.IsSequence()) return std::unexpected(typeError(n, key, "keine Liste"));
    std::vector<T> items;
    for (const auto& item : n) {
        T v{};
        if (auto st = decodeScalar(item, key, itemExpectation<T>, v); !st) return st;
        items.push_back(std::move(v));
    }
    out = std::move(items);
    return {};
}

// ---- Writing ---------------------------------------------------------------

// True when `s` equals the lower-case word `lower`, ignoring case.
bool equalsIgnoringCase(std::string_view s, std::string_view lower) {
    return std::ranges::equal(s, lower, [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Words YAML readers take for null or a boolean.
bool isReservedWord(std::string_view s) {
    static constexpr std::array<std::string_view, 10> words{"null", "~",   "true", "false", "yes",
                                                            "no",   "on",  "off",  "y",     "n"};
    return std::ranges::any_of(words, [&](std::string_view w) { return equalsIgnoringCase(s, w); });
}

// Texts a YAML reader could take for a number, a date or a base-60 time
// (08:00). Deliberately broad: quoting a harmless text costs nothing.
bool looksNumeric(std::string_view s) {
    std::string_view rest = s;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
    if (!rest.empty() && rest[0] == '.') rest.remove_prefix(1);
    if (rest.empty()) return false;
    if (equalsIgnoringCase(rest, "inf") || equalsIgnoringCase(rest, "nan")) return true;
    if (!std::isdigit(static_cast<unsigned char>(rest[0]))) return false;
    return s.find_first_not_of("0123456789abcdefABCDEFxXoO+-._:") == std::string_view::npos;
}

bool needsQuotes(std::string_view s) {
    if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.back() == ':') return true;
    if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return true;
    if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return true;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return isReservedWord(s) || looksNumeric(s);
}

std::string encodeValue(std::int64_t v) { return fmt::format("{}", v); }
std::string encodeValue(bool v) { return v ? "true" : "false"; }
std::string encodeValue(const std::string& v) { return needsQuotes(v) ? quotedText(v) : v; }

// Shortest text that reads back as the same double: 4.0 is "4", 0.1 "0.1".
std::string encodeValue(double v) {
    if (std::isnan(v)) return ".nan";
    if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
    return shortestNumber(v);
}

template <class T>
std::string encodeValue(const std::vector<T>& v) {
    if (v.empty()) return "[]";
    std::string out;
    for (const auto& item : v) out += "\n    - " + encodeValue(item);
    return out;
}

// ---- The field table: key order is the file's line order -------------------

struct Field {
    const char* key;
    Status (*decode)(const YAML::Node&, std::string_view key, Config&);
    std::string (*encode)(const Config&);
    // Keys added after the first file form are written only when they differ
    // from their default; files written before them stay byte for byte.
    bool (*isWritten)(const Config&);
};

template <auto Member>
constexpr Field field(const char* key) {
    return {key,
            [](const YAML::Node& n, std::string_view k, Config& c) { return decodeValue(n, k, c.*Member); },
            [](const Config& c) { return encodeValue(c.*Member); }, [](const Config&) { return true; }};
}

template <auto Member>
constexpr Field optionalField(const char* key) {
    Field f = field<Member>(key);
    f.isWritten = [](const Config& c) { return !(c.*Member == defaultConfig().*Member); };
    return f;
}

constexpr std::array fields{
    field<&Config::IntervalSeconds>("interval_seconds"),
    field<&Config::OutputDir>("output_dir"),
    field<&Config::JpegQuality>("jpeg_quality"),
    field<&Config::Monitors>("monitors"),
    field<&Config::ChangeThreshold>("change_threshold"),
    field<&Config::StitchMonitors>("stitch_monitors"),
    field<&Config::ScaleFactor>("scale_factor"),
    field<&Config::IdleTimeoutMinutes>("idle_timeout_minutes"),
    field<&Config::RetentionDays>("retention_days"),
    field<&Config::ScheduleEnabled>("schedule_enabled"),
    field<&Config::ScheduleDays>("schedule_days"),
    field<&Config::ScheduleFrom>("schedule_from"),
    field<&Config::ScheduleTo>("schedule_to"),
    optionalField<&Config::ExcludePrograms>("exclude_programs"),
    optionalField<&Config::ExcludeTitles>("exclude_titles"),
    optionalField<&Config::ExcludePrivateWindows>("exclude_private_windows"),
    optionalField<&Config::MaxStorageMB>("max_storage_mb"),
};

const Field* findField(std::string_view key) {
    for (const auto& f : fields)
        if (key == f.key) return &f;
    return nullptr;
}

Result<Config> decodeConfig(const std::string& text) {
    Config cfg = defaultConfig();
    try {
        YAML::Node root = YAML::Load(text);
        if (root.IsNull()) return cfg;
        if (!root.IsMap())
            return fail(fmt::format("yaml: Zeile {}: oberste Ebene ist keine Zuordnung", root.Mark().line + 1));
        for (const auto& entry : root) {
            if (!entry.first.IsScalar()) continue;
            const Field* f = findField(entry.first.Scalar());
            if (!f) continue;  // keys of other versions are ignored
            if (auto st = f->decode(entry.second, f->key, cfg); !st) return std::unexpected(st.error());
        }
    } catch (const YAML::Exception& e) {
        return fail(fmt::format("yaml: Zeile {}: {}", e.mark.line + 1, e.msg));
    }
    return cfg;
}

}  // namespace

Config defaultConfig() { return Config{}; }

Result<Config> LoadConfig(const std::string& path) {
    auto text = readFileLimited(path, maxConfigBytes);
    if (!text) return std::unexpected(text.error());
    return decodeConfig(*text);
}

std::string encodeConfig(const Config& cfg) {
    std::string out;
    for (const auto& f : fields) {
        if (!f.isWritten(cfg)) continue;
        std::string value = f.encode(cfg);
        // A block list starts on the next line, so no blank after the colon.
        out += fmt::format("{}:{}{}\n", f.key, value.starts_with('\n') ? "" : " ", value);
    }
    return out;
}

Status SaveConfig(const std::string& path, const Config& cfg) {
    return writeFileAtomic(path, encodeConfig(cfg), 0600);
}
