#include "support/fakerecorder.h"

Status loopLikeRecorder(Chan<Signal>& pauseCh, Chan<Signal>& quitCh, Chan<Config>& configCh, StatusFn onStatus,
                        Config) {
    constexpr std::int64_t storedCount = 3;
    Waiter waiter;
    WaiterLink pauseLink(pauseCh, waiter);
    WaiterLink quitLink(quitCh, waiter);
    bool paused = false;
    onStatus(0, false, Holdback::None);
    for (;;) {
        const auto seen = waiter.generation();
        if (quitCh.tryRecv()) break;
        if (pauseCh.tryRecv()) {
            paused = !paused;
            onStatus(storedCount, paused, Holdback::None);
            continue;
        }
        waiter.wait(seen);
    }
    pauseCh.endReceiver();
    quitCh.endReceiver();
    configCh.endReceiver();
    return {};
}
