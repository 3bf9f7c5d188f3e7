#pragma once
// Opening a display connection is not thread-safe: on X11, libXau keeps the
// name of the authority file in a static buffer while it reads it. Every
// connection set-up of the process (capture, hotkey, the window's video
// system) therefore runs under this one mutex.
#include <mutex>

inline std::mutex& displayConnectMutex() {
    static std::mutex mu;
    return mu;
}
