// The search command's output.
#include "app/searchcli.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/localclock.h"
#include "base/textfmt.h"

namespace {

std::string localTimeText(TimePoint t) {
    std::tm local = localCalendar(std::chrono::system_clock::to_time_t(t));
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour, local.tm_min, local.tm_sec);
}

// A tab or line break inside a field would split the line's columns.
std::string oneField(std::string_view text) {
    std::string spaced(text);
    std::ranges::replace(spaced, '\t', ' ');
    return printableText(spaced);
}

Status printHits(const CommandLine& cmd, std::FILE* out) {
    auto hits = dbSearch(*cmd.search, SearchOrder::newestFirst);
    if (!hits) return std::unexpected(hits.error());
    for (const SearchHit& hit : *hits) {
        std::string snippet;
        if (hit.inScreenText) {
            auto found = dbTextSnippet(hit.shot.ID, *cmd.search);
            if (!found) return std::unexpected(found.error());
            snippet = std::move(*found);
        }
        fmt::print(out, "{}\n", searchResultLine(hit, snippet, cmd.json));
    }
    return {};
}

}  // namespace

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = decodeUtf8(text, pos);
        if (cp == '"' || cp == '\\')
            out += {'\\', static_cast<char>(cp)};
        else if (cp < 0x20)
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        else
            appendUtf8(out, cp);
    }
    return out + "\"";
}

std::string searchResultLine(const SearchHit& hit, std::string_view snippet, bool json) {
    const DBScreenshot& shot = hit.shot;
    if (json)
        return fmt::format(R"({{"id":{},"captured_at":{},"window_title":{},"process_name":{},"snippet":{}}})",
                           shot.ID, unixMillis(shot.CapturedAt), jsonString(shot.WindowTitle),
                           jsonString(shot.ProcessName), jsonString(snippet));
    return fmt::format("{}\t{}\t{}\t{}", localTimeText(shot.CapturedAt), oneField(shot.ProcessName),
                       oneField(shot.WindowTitle), oneField(snippet));
}

int runSearchCommand(const CommandLine& cmd, std::FILE* out, std::FILE* err) {
    auto cfg = loadStartupConfig(cmd.configPath);
    if (!cfg) {
        fmt::print(err, "{}", failureLine("config laden", cfg.error()));
        return searchExitFailure;
    }
    if (auto opened = openDBReadOnly(cfg->OutputDir); !opened) {
        fmt::print(err, "{}", failureLine("datenbank oeffnen", opened.error()));
        return searchExitFailure;
    }
    if (auto hasText = dbHasScreenText(); hasText && !*hasText) fmt::print(err, "{}\n", kTextNotIndexedNotice);
    auto printed = printHits(cmd, out);
    closeDB();
    if (!printed) {
        fmt::print(err, "{}", failureLine("suche", printed.error()));
        return searchExitFailure;
    }
    return 0;
}
