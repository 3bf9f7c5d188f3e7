#pragma once
// The program's own object on the session bus, under its well-known name:
// TogglePause (bound by the user to a desktop shortcut under Wayland) and
// ShowWindow (called by a second start). One connection and one thread serve
// both, for the rest of the process.
#include <functional>
#include <string>

constexpr const char* recorderBusName = "org.mervane.Recorder";
constexpr const char* recorderObjectPath = "/org/mervane/Recorder";
constexpr const char* recorderInterface = "org.mervane.Recorder";

enum class RecorderMethod { TogglePause, ShowWindow };

// Makes `method` run `handler` (on the service's thread; it must not block)
// and starts the service on first use. Should the bus or the name be out of
// reach, now or later, `onUnavailable` gets the reason, once.
void serveRecorderMethod(RecorderMethod method, std::function<void()> handler,
                         std::function<void(const std::string& reason)> onUnavailable);
