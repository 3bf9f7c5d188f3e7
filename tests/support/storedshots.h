#pragma once
// Reads a recorder's store the way any other program would.
#include <cstdint>
#include <filesystem>
#include <optional>

// The rows of table screenshots in the store `dbFile`, read through a
// connection of the test's own; nothing while the file cannot be read.
std::optional<std::int64_t> storedScreenshots(const std::filesystem::path& dbFile);
