#include <gtest/gtest.h>

#include <thread>

#include "base/chan.h"
#include "support/testutil.h"

using namespace std::chrono_literals;

TEST(Chan, HoldsOneMessageAndDropsNonBlockingSendsWhenFull) {
    Chan<int> ch;
    EXPECT_TRUE(ch.trySend(1));
    EXPECT_FALSE(ch.trySend(2));
    EXPECT_EQ(ch.tryRecv(), 1);
    EXPECT_EQ(ch.tryRecv(), std::nullopt);
}

// True once a sender is inside send with the queue still full: it cannot
// leave until the slot empties or the receiver ends.
bool senderIsHeld(Chan<int>& ch) {
    return testutil::waitFor([&] { return ch.waitingSenders() == 1; }, 10s);
}

TEST(Chan, BlockingSendWaitsForTheReceiver) {
    Chan<int> ch;
    ASSERT_TRUE(ch.send(1));
    std::atomic<bool> sent = false;
    std::thread sender([&] { sent = ch.send(2); });
    ASSERT_TRUE(senderIsHeld(ch));
    EXPECT_FALSE(sent);
    EXPECT_EQ(ch.tryRecv(), 1);
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(ch.waitingSenders(), 0);
    EXPECT_EQ(ch.tryRecv(), 2);
}

TEST(Chan, SendsReturnOnceTheReceiverHasEnded) {
    Chan<int> ch;
    ASSERT_TRUE(ch.send(1));
    std::thread sender([&] { EXPECT_FALSE(ch.send(2)); });
    ASSERT_TRUE(senderIsHeld(ch));
    ch.endReceiver();
    sender.join();
    EXPECT_FALSE(ch.send(3));
    EXPECT_FALSE(ch.trySend(4));
    ch.reopen();
    EXPECT_TRUE(ch.trySend(5));
}

TEST(Waiter, WakesOnAnyAttachedQueueAndTimesOutOtherwise) {
    Chan<int> a;
    Chan<Signal> b;
    Waiter w;
    WaiterLink la(a, w);
    WaiterLink lb(b, w);

    auto seen = w.generation();
    EXPECT_FALSE(w.waitUntil(seen, std::chrono::steady_clock::now() + 10ms));

    std::thread sender([&] { b.send(Signal{}); });
    w.wait(seen);
    sender.join();
    EXPECT_TRUE(b.tryRecv().has_value());

    // A message sent before the consumer sleeps is not missed.
    seen = w.generation();
    a.trySend(7);
    EXPECT_TRUE(w.waitUntil(seen, std::chrono::steady_clock::now() + 10s));
}
