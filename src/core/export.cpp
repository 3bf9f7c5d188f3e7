#include "core/export.h"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/privatefs.h"
#include "base/textfmt.h"
#include "core/db.h"
#include "core/logview.h"

namespace {

constexpr int maxNameAttempts = 1000;
constexpr unsigned utf8NamesFlag = 1u << 11;

struct ZipCloser {
    void operator()(void* zip) const { zipClose(zip, nullptr); }
};
using ZipArchive = std::unique_ptr<void, ZipCloser>;

Error zipError(std::string_view step, int code) {
    if (code == ZIP_ERRNO) return Error{fmt::format("{}: {}", step, std::strerror(errno))};
    return Error{fmt::format("{}: zip-fehler {}", step, code)};
}

// minizip opens its file through these hooks; ours hands it the stream that
// was already created exclusively, so two exports never share a file.
voidpf openGivenStream(voidpf stream, const void*, int) { return stream; }

ZipArchive openZipOnStream(std::FILE* stream) {
    zlib_filefunc64_def io;
    fill_fopen64_filefunc(&io);
    io.zopen64_file = openGivenStream;
    io.opaque = stream;
    return ZipArchive(zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &io));
}

std::string archivePath(const std::string& dir, const std::string& stamp, int attempt) {
    const std::string name =
        attempt == 1 ? fmt::format("export_{}.zip", stamp) : fmt::format("export_{}_{}.zip", stamp, attempt);
    return (std::filesystem::path(dir) / name).string();
}

// An archive is written under this name and gets its own only once it is
// complete: a quit, a crash or a full disk never leaves a truncated file
// that looks like a finished export.
std::string partPath(const std::string& path) { return path + ".part"; }

struct NewArchive {
    std::string dir, stamp;
    int attempt;
    std::FILE* stream;
};

// Tries the names "export_<stamp>.zip", then "_2", "_3"... until `take`
// does not fail for a name already in use, so exports in the same second
// never take over each other's file.
template <class Take>
auto firstFreeName(int firstAttempt, Take take) -> decltype(take(1)) {
    for (int attempt = firstAttempt;; ++attempt) {
        auto taken = take(attempt);
        if (taken || taken.error().code != std::errc::file_exists || attempt >= maxNameAttempts) return taken;
    }
}

Result<NewArchive> createArchiveFile(const std::string& dir, const std::string& stamp) {
    return firstFreeName(1, [&](int attempt) -> Result<NewArchive> {
        auto stream = createNewPrivateFile(partPath(archivePath(dir, stamp, attempt)));
        if (!stream) return std::unexpected(stream.error());
        return NewArchive{dir, stamp, attempt, *stream};
    });
}

// Gives the finished archive its name; gives the path.
Result<std::string> publishArchive(const NewArchive& archive) {
    const std::string part = partPath(archivePath(archive.dir, archive.stamp, archive.attempt));
    return firstFreeName(archive.attempt, [&](int attempt) -> Result<std::string> {
        std::string path = archivePath(archive.dir, archive.stamp, attempt);
        if (auto moved = renameNoReplace(part, path); !moved) return std::unexpected(moved.error());
        return path;
    });
}

// Unpacking tools refuse names longer than 255 bytes; room is kept for
// ".jpg" and a "_<n>" that tells equal names apart.
constexpr std::size_t maxEntryNameBytes = 255, suffixRoom = 8;

// The longest start of valid UTF-8 `text` that fits into `maxBytes`,
// never cut inside a character.
std::string_view clipUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// "<capture time>_<program>", the entry name without ".jpg".
std::string entryStem(const DBScreenshot& row) {
    std::string process = row.ProcessName;
    if (process.ends_with(".exe")) process.resize(process.size() - 4);
    const std::string stamp = timestampText(row.CapturedAt);
    const std::size_t room = maxEntryNameBytes - stamp.size() - 1 - suffixRoom - std::string_view(".jpg").size();
    return fmt::format("{}_{}", stamp, clipUtf8(sanitizeFilename(process), room));
}

// Entry names of one archive. The rows of one tick in one-row-per-monitor
// mode share capture second and program; unpacking keeps only one file per
// name, so a name already taken gets "_2", "_3"... before ".jpg".
class EntryNames {
public:
    std::string next(const std::string& stem) {
        std::string name = stem + ".jpg";
        if (taken_.insert(name).second) return name;
        int& suffix = lastSuffix_.try_emplace(stem, 1).first->second;
        do {
            name = fmt::format("{}_{}.jpg", stem, ++suffix);
        } while (!taken_.insert(name).second);
        return name;
    }

private:
    std::unordered_set<std::string> taken_;
    // Per stem, the last suffix given, so a run of equal names stays linear.
    std::unordered_map<std::string, int> lastSuffix_;
};

Status addEntry(void* zip, const std::string& name, const std::vector<unsigned char>& jpeg) {
    // No file info: DOS date and time stay 0 and no time-stamp extra field is
    // written. JPEG data is already entropy-coded: compressing it gains about
    // 2 % and costs six times a plain copy, so the entry is Deflate with
    // stored blocks, which runs at the speed of the disk.
    int rc = zipOpenNewFileInZip4_64(zip, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                     Z_NO_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                     nullptr, 0, 0, utf8NamesFlag, jpeg.size() >= 0xffffffffu);
    if (rc != ZIP_OK) return std::unexpected(zipError("eintrag anlegen", rc));
    rc = zipWriteInFileInZip(zip, jpeg.data(), static_cast<unsigned>(jpeg.size()));
    const int closed = zipCloseFileInZip(zip);
    if (rc != ZIP_OK) return std::unexpected(zipError("eintrag schreiben", rc));
    if (closed != ZIP_OK) return std::unexpected(zipError("eintrag abschliessen", closed));
    return {};
}

void reportProgress(const ExportObserver& observer, std::size_t handled, std::size_t total) {
    if (observer.progress) observer.progress(std::int64_t(handled), std::int64_t(total));
}

// Writes the rows into the archive one image at a time. Rows deleted since
// the listing are left out.
Result<int> writeEntries(void* zip, const std::vector<DBScreenshot>& rows, const ExportObserver& observer) {
    int count = 0;
    EntryNames names;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DBScreenshot& row = rows[i];
        if (auto jpeg = dbLoadJPEG(row.ID)) {
            if (auto added = addEntry(zip, names.next(entryStem(row)), *jpeg); !added)
                return std::unexpected(added.error());
            ++count;
        }
        reportProgress(observer, i + 1, rows.size());
    }
    return count;
}

// Fills and finishes the archive; the stream is closed either way.
Result<int> writeArchive(std::FILE* stream, const std::vector<DBScreenshot>& rows, const ExportObserver& observer) {
    ZipArchive zip = openZipOnStream(stream);
    if (!zip) {
        std::fclose(stream);
        return std::unexpected(Error{"archiv anlegen fehlgeschlagen"});
    }
    auto count = writeEntries(zip.get(), rows, observer);
    if (!count) return count;
    // Central directory, flush and close: only now is the archive complete.
    if (const int rc = zipClose(zip.release(), nullptr); rc != ZIP_OK) {
        return std::unexpected(zipError("archiv abschliessen", rc));
    }
    return count;
}

}  // namespace

namespace {

// Characters that change how the rest of a name is shown: controls (C0,
// DEL, C1, which includes the escape of terminal sequences) and the
// direction marks and overrides that can make "gpj.exe" read as "exe.jpg".
bool isControlOrDirection(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string sanitizeFilename(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t pos = 0; pos < name.size();) {
        const char32_t cp = decodeUtf8(name, pos);
        const bool forbidden = cp < 0x80 && cp != 0 && std::strchr("\"*/:<>?\\|", static_cast<char>(cp));
        appendUtf8(out, forbidden || isControlOrDirection(cp) ? U'_' : cp);
    }
    return out;
}

namespace {

// The archive's path, or the failure as the log says it.
Result<std::string> exportZIP(const std::string& dir, const ExportObserver& observer) {
    const std::string stamp = timestampText(std::chrono::system_clock::now());
    auto rows = dbList();
    if (!rows) return fail(formatLog("ZIP-Export: DB-Fehler: %v", {rows.error()}));
    if (rows->empty()) return fail("ZIP-Export: keine Screenshots vorhanden");
    auto archive = createArchiveFile(dir, stamp);
    if (!archive) return fail(formatLog("ZIP-Export: Datei erstellen fehlgeschlagen: %v", {archive.error()}));
    reportProgress(observer, 0, rows->size());
    auto count = writeArchive(archive->stream, *rows, observer);
    auto path = count ? publishArchive(*archive) : Result<std::string>(std::unexpected(count.error()));
    if (!path) {
        std::error_code ignored;
        std::filesystem::remove(partPath(archivePath(archive->dir, archive->stamp, archive->attempt)), ignored);
        return fail(formatLog("ZIP-Export fehlgeschlagen: %v", {path.error()}));
    }
    // Only now, with the archive closed and under its name.
    logAdd("ZIP-Export: %d Screenshots -> %s", *count, *path);
    return path;
}

}  // namespace

std::optional<std::string> exportZIPNow(const std::string& dir, const ExportObserver& observer) {
    auto archive = exportZIP(dir, observer);
    if (!archive) logAddText(archive.error().msg);
    if (observer.finished) observer.finished(archive);
    if (!archive) return std::nullopt;
    return *archive;
}

void exportZIPAll(const std::string& dir, ExportObserver observer) {
    std::thread([dir, observer = std::move(observer)] { exportZIPNow(dir, observer); }).detach();
}
