#pragma once
// Capacity-1 queues and a waiter that lets one consumer sleep on several of
// them (and a deadline) at once, without polling.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

struct Signal {};

// A consumer's wake-up point. Every source the consumer listens to notifies
// it; the generation counter makes a notification between "look at my
// sources" and "sleep" impossible to miss.
class Waiter {
public:
    std::uint64_t generation() {
        std::lock_guard lock(mu_);
        return generation_;
    }
    void notify() {
        {
            std::lock_guard lock(mu_);
            ++generation_;
        }
        cv_.notify_all();
    }
    // Sleeps until a notification newer than `seen` arrives or the deadline
    // passes. Returns true when woken by a notification.
    template <class Clock, class Duration>
    bool waitUntil(std::uint64_t seen, std::chrono::time_point<Clock, Duration> deadline) {
        std::unique_lock lock(mu_);
        return cv_.wait_until(lock, deadline, [&] { return generation_ != seen; });
    }
    void wait(std::uint64_t seen) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return generation_ != seen; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t generation_ = 0;
};

template <class T>
class Chan {
public:
    Chan() = default;
    Chan(const Chan&) = delete;
    Chan& operator=(const Chan&) = delete;

    // Blocks while the queue is full. Returns false (message dropped) once
    // the receiver has ended, so a sender can never hang on a dead consumer.
    bool send(T value) {
        std::unique_lock lock(mu_);
        ++waitingSenders_;
        space_.wait(lock, [&] { return !slot_ || receiverEnded_; });
        --waitingSenders_;
        if (receiverEnded_) return false;
        slot_ = std::move(value);
        notifyWaiters(lock);
        return true;
    }

    // Drops the message when the queue is full or the receiver has ended.
    bool trySend(T value) {
        std::unique_lock lock(mu_);
        if (slot_ || receiverEnded_) return false;
        slot_ = std::move(value);
        notifyWaiters(lock);
        return true;
    }

    std::optional<T> tryRecv() {
        std::optional<T> out;
        {
            std::lock_guard lock(mu_);
            out.swap(slot_);
        }
        if (out) space_.notify_all();
        return out;
    }

    // The consumer has ended for good: blocked and future senders return at
    // once with their message dropped.
    void endReceiver() {
        {
            std::lock_guard lock(mu_);
            receiverEnded_ = true;
            slot_.reset();
        }
        space_.notify_all();
    }

    // A new consumer takes over (a capture loop started again).
    void reopen() {
        std::lock_guard lock(mu_);
        receiverEnded_ = false;
    }

    // How many senders wait for room at this moment (a sender that finds
    // room never shows here: it counts and uncounts under one lock hold).
    int waitingSenders() {
        std::lock_guard lock(mu_);
        return waitingSenders_;
    }

    void attach(Waiter& waiter) {
        std::lock_guard lock(mu_);
        waiters_.push_back(&waiter);
    }
    void detach(Waiter& waiter) {
        std::lock_guard lock(mu_);
        std::erase(waiters_, &waiter);
    }

private:
    // Called with mu_ held, so a waiter cannot detach (and vanish) meanwhile.
    // Waiter never takes a queue's lock, so the lock order is fixed.
    void notifyWaiters(std::unique_lock<std::mutex>&) {
        for (Waiter* w : waiters_) w->notify();
    }

    std::mutex mu_;
    std::condition_variable space_;
    std::optional<T> slot_;
    bool receiverEnded_ = false;
    int waitingSenders_ = 0;
    std::vector<Waiter*> waiters_;
};

// Attaches a waiter to a queue for the lifetime of this object.
template <class T>
class WaiterLink {
public:
    WaiterLink(Chan<T>& chan, Waiter& waiter) : chan_(chan), waiter_(waiter) { chan_.attach(waiter_); }
    ~WaiterLink() { chan_.detach(waiter_); }
    WaiterLink(const WaiterLink&) = delete;
    WaiterLink& operator=(const WaiterLink&) = delete;

private:
    Chan<T>& chan_;
    Waiter& waiter_;
};
