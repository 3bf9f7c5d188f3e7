// The messages between the recorder and its recognizer process, and what a
// broken or hostile peer cannot make either side do.
#include <gtest/gtest.h>

#include "core/textprotocol.h"

namespace {

Result<TextMessageHead> headOf(const std::vector<std::uint8_t>& msg) {
    return decodeTextHead(std::span<const std::uint8_t, textHeadBytes>(msg.data(), textHeadBytes));
}

std::span<const std::uint8_t> bodyOf(const std::vector<std::uint8_t>& msg) {
    return std::span<const std::uint8_t>(msg).subspan(textHeadBytes);
}

TEST(TextProtocol, RequestAndWordsGoThroughUnchanged) {
    GreyImage frame(5, 3);
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = std::uint8_t(i * 10);
    const std::vector<TextRect> regions{{1, 0, 3, 2}, {-5, 1, 100, 100}, {9, 9, 2, 2}};
    auto msg = encodeTextRequest(frame, regions);
    auto head = headOf(msg);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->kind, TextMessage::Request);
    EXPECT_EQ(head->bodyBytes, msg.size() - textHeadBytes);
    auto req = decodeTextRequest(bodyOf(msg));
    ASSERT_TRUE(req) << req.error().msg;
    EXPECT_EQ(req->frame.pixels, frame.pixels);
    EXPECT_FALSE(req->wholeFrame);
    // Clipped to the frame; the one outside it is dropped.
    EXPECT_EQ(req->regions, (std::vector<TextRect>{{1, 0, 3, 2}, {0, 1, 5, 2}}));
    EXPECT_TRUE(decodeTextRequest(bodyOf(encodeTextRequest(frame, {})))->wholeFrame);

    const std::vector<ScreenWord> words{{"Übersicht", 1, 2, 3, 4}, {"", -1, 0, 0, 0}, {"漢字", 7, 8, 9, 10}};
    auto answer = encodeTextWords(words);
    auto back = decodeTextWords(bodyOf(answer));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 3u);
    EXPECT_EQ((*back)[0].text, "Übersicht");
    EXPECT_EQ((*back)[2].text, "漢字");
    EXPECT_EQ((*back)[2].h, 10);
    EXPECT_EQ((*back)[1].x, -1);
}

TEST(TextProtocol, BrokenMessagesAreRefusedBeforeAnythingIsAllocated) {
    auto msg = encodeTextWords({});
    msg[0] ^= 1;
    EXPECT_FALSE(headOf(msg)) << "wrong magic";
    msg = encodeTextWords({});
    msg[4] = 9;
    EXPECT_FALSE(headOf(msg)) << "unknown kind";
    msg = encodeTextWords({});
    msg[11] = 0x7f;  // a 2 GB body
    EXPECT_FALSE(headOf(msg));

    GreyImage frame(4, 4);
    auto req = encodeTextRequest(frame, {});
    std::vector<std::uint8_t> body(req.begin() + textHeadBytes, req.end());
    EXPECT_FALSE(decodeTextRequest(std::span(body).first(body.size() - 1))) << "pixels missing";
    body[0] = 0xff, body[1] = 0xff, body[2] = 0xff, body[3] = 0x7f;  // width 2^31
    EXPECT_FALSE(decodeTextRequest(body));

    const std::vector<ScreenWord> one{{"Wort", 0, 0, 1, 1}};
    auto words = encodeTextWords(one);
    std::vector<std::uint8_t> wbody(words.begin() + textHeadBytes, words.end());
    EXPECT_FALSE(decodeTextWords(std::span(wbody).first(wbody.size() - 1))) << "text cut short";
    wbody[0] = 0xff, wbody[1] = 0xff, wbody[2] = 0xff, wbody[3] = 0xff;  // 4 billion words
    EXPECT_FALSE(decodeTextWords(wbody));
    wbody = std::vector<std::uint8_t>(words.begin() + textHeadBytes, words.end());
    wbody.push_back(0);
    EXPECT_FALSE(decodeTextWords(wbody)) << "trailing bytes";
}

TEST(TextProtocol, FailureCarriesItsMessage) {
    auto msg = encodeTextFailure("sprachdaten fehlen");
    auto head = headOf(msg);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->kind, TextMessage::Failure);
    EXPECT_EQ(std::string(msg.begin() + textHeadBytes, msg.end()), "sprachdaten fehlen");

    auto ready = encodeTextReady();
    ASSERT_EQ(ready.size(), textHeadBytes);
    EXPECT_EQ(headOf(ready)->kind, TextMessage::Ready);
    ready[8] = 1;  // a ready message has no body
    EXPECT_FALSE(headOf(ready));
}

}  // namespace
