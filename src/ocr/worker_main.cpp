// mervane-ocr: the text recognizer process. Reads one request at a time on
// stdin (a grey frame and the regions to read) and answers on stdout with
// the words found, until stdin ends. Started by the recorder with
// OMP_THREAD_LIMIT=1 in its environment, at idle priority.
//   mervane-ocr [--tessdata DIR] LANGUAGE...
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/helperprocess.h"
#include "core/textprotocol.h"
#include "ocr/engine.h"

namespace {

struct Options {
    std::string dataDir;
    std::vector<std::string> languages;
};

Result<Options> parseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--tessdata" && i + 1 < argc) o.dataDir = argv[++i];
        else if (!a.empty() && a[0] != '-') o.languages.emplace_back(a);
        else return fail("aufruf: mervane-ocr [--tessdata ORDNER] SPRACHE...");
    }
    if (o.languages.empty()) return fail("aufruf: mervane-ocr [--tessdata ORDNER] SPRACHE...");
    return o;
}

bool readExactly(std::vector<std::uint8_t>& buf, std::size_t n) {
    buf.resize(n);
    return std::fread(buf.data(), 1, n, stdin) == n;
}

bool send(const std::vector<std::uint8_t>& message) {
    return std::fwrite(message.data(), 1, message.size(), stdout) == message.size() && std::fflush(stdout) == 0;
}

std::vector<std::uint8_t> answer(TextEngine& engine, std::span<const std::uint8_t> body) {
    auto req = decodeTextRequest(body);
    if (!req) return encodeTextFailure(req.error().msg);
    if (!req->wholeFrame && req->regions.empty()) return encodeTextWords({});
    auto words = engine.readWords(req->frame, req->regions);
    if (!words) return encodeTextFailure(words.error().msg);
    return encodeTextWords(*words);
}

// Serves requests until stdin ends (0) or the stream breaks (1).
int serve(TextEngine& engine) {
    std::vector<std::uint8_t> buf;
    while (readExactly(buf, textHeadBytes)) {
        auto head = decodeTextHead(std::span<const std::uint8_t, textHeadBytes>(buf.data(), textHeadBytes));
        if (!head || head->kind != TextMessage::Request) {
            std::fprintf(stderr, "mervane-ocr: %s\n", head ? "unerwartete nachricht" : head.error().msg.c_str());
            return 1;
        }
        if (!readExactly(buf, head->bodyBytes) || !send(answer(engine, buf))) return 1;
        // A frame's buffer is not kept for the next one: the process stays at its resting size.
        std::vector<std::uint8_t>().swap(buf);
    }
    return std::feof(stdin) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    becomeBackgroundHelper();
    auto opts = parseArgs(argc, argv);
    if (!opts) {
        std::fprintf(stderr, "%s\n", opts.error().msg.c_str());
        return 2;
    }
    auto engine = TextEngine::create(opts->languages, opts->dataDir);
    if (!engine) {
        (void)send(encodeTextFailure(engine.error().msg));
        return 1;
    }
    return send(encodeTextReady()) ? serve(**engine) : 1;
}
