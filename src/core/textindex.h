#pragma once
// The store's side of screen text: the words of each screenshot with their
// boxes, and which screenshots still wait for the recognizer.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

// Boxes are in the stored image's pixels (after scale_factor).
struct ScreenWord { std::string text; std::int32_t x = 0, y = 0, w = 0, h = 0; };
struct TextJob { std::int64_t id = 0; std::int32_t width = 0, height = 0; std::int32_t monitorCount = 0; std::int32_t attempts = 0; };
Result<std::optional<TextJob>> dbNextTextJob();          // newest screenshot neither indexed nor failed
Status dbStoreScreenText(std::int64_t id, std::span<const ScreenWord> words);  // marks it indexed
Status dbMarkTextAttemptFailed(std::int64_t id);         // attempts+1; at 2 the screenshot counts as failed and is skipped
Result<std::vector<ScreenWord>> dbScreenWords(std::int64_t id);
Result<std::int64_t> dbTextBacklog();                    // pending count
