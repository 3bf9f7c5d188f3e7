// The recognizer process on Windows, spoken to through the child-process
// pipes: it says it is ready, answers a frame of bytes that text mode would
// have mangled, and a read of a silent child gives up at its deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "core/textprotocol.h"
#include "os/childprocess.h"

namespace {

using namespace std::chrono_literals;

ChildProcess::Deadline in(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

TEST(OcrWorkerWin32, AnswersThroughThePipesAndIsKilledWhenSilent) {
    auto child = spawnChild(MERVANE_OCR_EXE, {.args = {"deu", "eng"}, .env = {"OMP_THREAD_LIMIT=1"}, .idle = true});
    ASSERT_TRUE(child) << child.error().msg;
    std::array<std::uint8_t, textHeadBytes> head{};
    ASSERT_TRUE((*child)->read(head, in(60s)));
    EXPECT_EQ(decodeTextHead(head)->kind, TextMessage::Ready);
    GreyImage blank(64, 32);
    std::fill(blank.pixels.begin(), blank.pixels.end(), std::uint8_t(0x0a));  // line feeds, were it text mode
    ASSERT_TRUE((*child)->write(encodeTextRequest(blank, {}), in(10s)));
    ASSERT_TRUE((*child)->read(head, in(60s)));
    auto answer = decodeTextHead(head);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, TextMessage::Words);
    std::vector<std::uint8_t> body(answer->bodyBytes);
    ASSERT_TRUE((*child)->read(body, in(10s)));
    EXPECT_TRUE(decodeTextWords(body)->empty());

    // Asked nothing, it says nothing: the read gives up at its deadline.
    auto r = (*child)->read(head, in(300ms));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, std::make_error_code(std::errc::timed_out));
    (*child)->kill();
    EXPECT_TRUE((*child)->wait());
    EXPECT_FALSE(spawnChild("C:\\nonexistent\\program.exe", {}));
}

}  // namespace
