#pragma once
// Process-wide state shared by the threads of the program.
#include <memory>
#include <mutex>

#include "base/chan.h"
#include "core/config.h"

// The current configuration. Readers take a consistent snapshot; the
// settings form replaces the record as a whole.
class SharedConfig {
public:
    std::shared_ptr<const Config> get() const {
        std::lock_guard lock(mu_);
        return current_;
    }
    void set(Config cfg) {
        auto next = std::make_shared<const Config>(std::move(cfg));
        std::lock_guard lock(mu_);
        current_ = std::move(next);
    }

private:
    mutable std::mutex mu_;
    std::shared_ptr<const Config> current_ = std::make_shared<const Config>();
};

using viewID = int;
inline constexpr viewID viewGallery = 0, viewStats = 1, viewSettings = 2, viewLogs = 3, viewCleanup = 4;

extern SharedConfig appConfig;
extern Chan<Signal> pauseCh;
extern Chan<Signal> quitCh;
extern Chan<Config> configCh;
extern Chan<Signal> hotkeyCh;
extern Chan<viewID> viewCh;
// The record control's request to ask for a refused screen share again.
extern Chan<Signal> shareAskCh;
