// The language data check, shared by the platforms.
#include "os/tessdata.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/textfmt.h"

namespace {

// Letters, digits and "_" only: a name is joined into a path.
bool isLanguageName(const std::string& name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace

std::filesystem::path tessdataDir() {
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    if (prefix && *prefix) return std::filesystem::path(prefix);
    return defaultTessdataDir();
}

Status checkOcrLanguages(const std::vector<std::string>& languages) {
    const std::filesystem::path dir = tessdataDir();
    for (const std::string& lang : languages) {
        if (!isLanguageName(lang)) return fail(fmt::format("Ungueltiger Sprachname: {}", quotedText(lang)));
        std::error_code ec;
        if (!std::filesystem::is_regular_file(dir / (lang + ".traineddata"), ec))
            return fail(fmt::format("Sprachdaten fuer \"{}\" nicht installiert ({}.traineddata fehlt in {})", lang,
                                    lang, dir.string()));
    }
    return {};
}
