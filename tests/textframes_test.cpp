// The bounded hand-over of full-size frames from the capture loop.
#include <gtest/gtest.h>

#include "app/textframes.h"
#include "core/logview.h"

namespace {

int droppedNotices() {
    int n = 0;
    for (const logEntry& e : logEntriesSnapshot()) n += e.msg.find("kommt nicht nach") != std::string::npos;
    return n;
}

TEST(TextFrames, KeepsTheNewestWithinItsBoundAndSaysOnceWhenItDrops) {
    logClear();
    TextFrameQueue q(3 * 100);
    q.offer(1, GreyImage(10, 10));
    EXPECT_EQ(q.bytes(), 0u) << "nobody reads: nothing kept";
    q.setReader(true);
    for (int id = 1; id <= 3; ++id) q.offer(id, GreyImage(10, 10));
    EXPECT_EQ(q.bytes(), 300u);
    EXPECT_EQ(droppedNotices(), 0);
    q.offer(4, GreyImage(10, 10));
    q.offer(5, GreyImage(10, 10));
    EXPECT_EQ(droppedNotices(), 1) << "one notice for a run of drops";
    EXPECT_FALSE(q.take(1));
    EXPECT_FALSE(q.take(2));
    auto frame = q.take(4);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 10);
    EXPECT_FALSE(q.take(4)) << "taken once";
    q.offer(6, GreyImage(10, 10));  // fits again: the run of drops ended
    q.offer(7, GreyImage(10, 20));
    EXPECT_EQ(droppedNotices(), 2);
    q.offer(8, GreyImage(100, 100));  // larger than the whole bound: not kept
    EXPECT_FALSE(q.take(8));
    q.setReader(false);
    EXPECT_EQ(q.bytes(), 0u);
}

}  // namespace
