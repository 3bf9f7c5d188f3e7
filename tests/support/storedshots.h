#pragma once
// Reads a recorder's store the way any other program would.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The rows of table screenshots in the store `dbFile`, read through a
// connection of the test's own; nothing while the file cannot be read.
std::optional<std::int64_t> storedScreenshots(const std::filesystem::path& dbFile);

// The first column of the first row that `sql` gives on the store `dbFile`,
// as text; nothing while the file cannot be read or the query gives no row.
std::optional<std::string> storedText(const std::filesystem::path& dbFile, const std::string& sql);
