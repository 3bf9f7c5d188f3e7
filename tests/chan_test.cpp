#include <gtest/gtest.h>

#include <thread>

#include "chan.h"

using namespace std::chrono_literals;

TEST(Chan, HoldsOneMessageAndDropsNonBlockingSendsWhenFull) {
    Chan<int> ch;
    EXPECT_TRUE(ch.trySend(1));
    EXPECT_FALSE(ch.trySend(2));
    EXPECT_EQ(ch.tryRecv(), 1);
    EXPECT_EQ(ch.tryRecv(), std::nullopt);
}

TEST(Chan, BlockingSendWaitsForTheReceiver) {
    Chan<int> ch;
    ASSERT_TRUE(ch.send(1));
    std::atomic<bool> sent = false;
    std::thread sender([&] { sent = ch.send(2); });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(sent);
    EXPECT_EQ(ch.tryRecv(), 1);
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(ch.tryRecv(), 2);
}

TEST(Chan, SendsReturnOnceTheReceiverHasEnded) {
    Chan<int> ch;
    ASSERT_TRUE(ch.send(1));
    std::thread sender([&] { EXPECT_FALSE(ch.send(2)); });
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
