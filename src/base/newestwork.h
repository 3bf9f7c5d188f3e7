#pragma once
// A worker thread that does its job for the newest request only: a request
// made while the job runs waits for it and replaces any older waiting one,
// so whoever asks never waits.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

template <class Request>
class NewestWork {
public:
    explicit NewestWork(std::function<void(Request)> job)
        : job_(std::move(job)), worker_([this](std::stop_token stop) { serve(stop); }) {}
    // Waits for a running job; a waiting request is dropped.
    ~NewestWork() {
        worker_.request_stop();
        worker_.join();
    }
    NewestWork(const NewestWork&) = delete;
    NewestWork& operator=(const NewestWork&) = delete;

    // Returns at once.
    void post(Request request) {
        {
            std::lock_guard lock(mu_);
            waiting_ = std::move(request);
        }
        wake_.notify_one();
    }

private:
    void serve(std::stop_token stop) {
        for (;;) {
            Request request;
            {
                std::unique_lock lock(mu_);
                if (!wake_.wait(lock, stop, [&] { return waiting_.has_value(); })) return;
                request = std::move(*waiting_);
                waiting_.reset();
            }
            job_(std::move(request));
        }
    }

    std::function<void(Request)> job_;
    std::mutex mu_;
    std::condition_variable_any wake_;
    std::optional<Request> waiting_;
    // Last, so it starts after the members it uses and is joined before they go.
    std::jthread worker_;
};
