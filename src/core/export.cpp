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

std::string archiveName(const std::string& stamp, int attempt) {
    if (attempt == 1) return fmt::format("export_{}.zip", stamp);
    return fmt::format("export_{}_{}.zip", stamp, attempt);
}

struct NewArchive {
    std::string path;
    std::FILE* stream;
};

// A second export in the same second gets "_2", "_3"... instead of taking
// over the first one's file.
Result<NewArchive> createArchiveFile(const std::string& dir, const std::string& stamp) {
    for (int attempt = 1;; ++attempt) {
        std::string path = (std::filesystem::path(dir) / archiveName(stamp, attempt)).string();
        auto stream = createNewPrivateFile(path);
        if (stream) return NewArchive{std::move(path), *stream};
        if (stream.error().code != std::errc::file_exists || attempt == maxNameAttempts) {
            return std::unexpected(stream.error());
        }
    }
}

// "<capture time>_<program>", the entry name without ".jpg".
std::string entryStem(const DBScreenshot& row) {
    std::string process = row.ProcessName;
    if (process.ends_with(".exe")) process.resize(process.size() - 4);
    return fmt::format("{}_{}", timestampText(row.CapturedAt), sanitizeFilename(process));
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
    // written. JPEG data is already entropy-coded, so searching it for
    // repeats gains next to nothing: Huffman coding alone is about three
    // times faster for the same size.
    int rc = zipOpenNewFileInZip4_64(zip, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                     Z_BEST_SPEED, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_HUFFMAN_ONLY,
                                     nullptr, 0, 0, utf8NamesFlag, jpeg.size() >= 0xffffffffu);
    if (rc != ZIP_OK) return std::unexpected(zipError("eintrag anlegen", rc));
    rc = zipWriteInFileInZip(zip, jpeg.data(), static_cast<unsigned>(jpeg.size()));
    const int closed = zipCloseFileInZip(zip);
    if (rc != ZIP_OK) return std::unexpected(zipError("eintrag schreiben", rc));
    if (closed != ZIP_OK) return std::unexpected(zipError("eintrag abschliessen", closed));
    return {};
}

// Writes the rows into the archive one image at a time. Rows deleted since
// the listing are left out.
Result<int> writeEntries(void* zip, const std::vector<DBScreenshot>& rows) {
    int count = 0;
    EntryNames names;
    for (const DBScreenshot& row : rows) {
        auto jpeg = dbLoadJPEG(row.ID);
        if (!jpeg) continue;
        if (auto added = addEntry(zip, names.next(entryStem(row)), *jpeg); !added) return std::unexpected(added.error());
        ++count;
    }
    return count;
}

// Fills and finishes the archive; the stream is closed either way.
Result<int> writeArchive(std::FILE* stream, const std::vector<DBScreenshot>& rows) {
    ZipArchive zip = openZipOnStream(stream);
    if (!zip) {
        std::fclose(stream);
        return std::unexpected(Error{"archiv anlegen fehlgeschlagen"});
    }
    auto count = writeEntries(zip.get(), rows);
    if (!count) return count;
    // Central directory, flush and close: only now is the archive complete.
    if (const int rc = zipClose(zip.release(), nullptr); rc != ZIP_OK) {
        return std::unexpected(zipError("archiv abschliessen", rc));
    }
    return count;
}

}  // namespace

std::string sanitizeFilename(std::string_view name) {
    // The forbidden characters are all ASCII, which never occurs inside a
    // multi-byte UTF-8 sequence, so replacing bytes replaces characters.
    std::string out(name);
    for (char& c : out) {
        if (c != '\0' && std::strchr("\"*/:<>?\\|", c)) c = '_';
    }
    return out;
}

std::optional<std::string> exportZIPNow(const std::string& dir) {
    const std::string stamp = timestampText(std::chrono::system_clock::now());
    auto rows = dbList();
    if (!rows) {
        logAdd("ZIP-Export: DB-Fehler: %v", rows.error());
        return std::nullopt;
    }
    if (rows->empty()) {
        logAdd("ZIP-Export: keine Screenshots vorhanden");
        return std::nullopt;
    }
    auto archive = createArchiveFile(dir, stamp);
    if (!archive) {
        logAdd("ZIP-Export: Datei erstellen fehlgeschlagen: %v", archive.error());
        return std::nullopt;
    }
    auto count = writeArchive(archive->stream, *rows);
    if (!count) {
        std::error_code ignored;
        std::filesystem::remove(archive->path, ignored);
        logAdd("ZIP-Export fehlgeschlagen: %v", count.error());
        return std::nullopt;
    }
    logAdd("ZIP-Export: %d Screenshots -> %s", *count, archive->path);
    return archive->path;
}

void exportZIPAll(const std::string& dir) {
    std::thread([dir] { exportZIPNow(dir); }).detach();
}
