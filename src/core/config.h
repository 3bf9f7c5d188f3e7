#pragma once
// The configuration record, its defaults and the YAML file.
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

struct Config {
    std::int64_t IntervalSeconds = 2;
    std::string OutputDir = "screenshots";
    std::int64_t JpegQuality = 50;
    std::vector<std::int64_t> Monitors;
    double ChangeThreshold = 4.0;
    bool StitchMonitors = true;
    double ScaleFactor = 1.0;
    std::int64_t IdleTimeoutMinutes = 5;
    std::int64_t RetentionDays = 30;
    bool ScheduleEnabled = false;
    std::vector<std::int64_t> ScheduleDays{1, 2, 3, 4, 5};
    std::string ScheduleFrom = "08:00";
    std::string ScheduleTo = "18:00";
    // Privacy and storage guards. The file holds these keys only when they
    // differ from their defaults, so a default file keeps its original form.
    std::vector<std::string> ExcludePrograms;  // program file names, any case, ".exe" optional
    std::vector<std::string> ExcludeTitles;    // texts looked for in window titles, any case
    bool ExcludePrivateWindows = true;         // private and incognito browser windows
    std::int64_t MaxStorageMB = 0;             // JPEG bytes kept at most; 0 means no limit
    bool OcrEnabled = true;
    std::vector<std::string> OcrLanguages{"deu", "eng"};
    bool OcrOnBattery = false;

    bool operator==(const Config&) const = default;
};

Config defaultConfig();

// Reads and decodes the file. A read failure keeps the OS error code in
// Error::code (std::errc::no_such_file_or_directory for a missing file).
Result<Config> LoadConfig(const std::string& path);

// Writes the whole record in the fixed file form. The file is replaced in
// one step (never left half written); a new file is private to the owner.
Status SaveConfig(const std::string& path, const Config& cfg);

// The text SaveConfig writes.
std::string encodeConfig(const Config& cfg);
