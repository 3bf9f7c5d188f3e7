#pragma once
// A private D-Bus session bus for tests: its own dbus-daemon on a socket in
// a temporary directory, stopped (by PID) when the object goes.
#include <memory>
#include <string>

#include "base/error.h"
#include "os/linux/gdbus_linux.h"
#include "support/testutil.h"
#include "support/xvfb_x11.h"

class SessionBus {
public:
    static Result<SessionBus> start();

    // For DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }
    // Ends the daemon now, e.g. to test a lost bus.
    void stop() { daemon_.stop(); }

private:
    std::unique_ptr<testutil::TempDir> dir_;
    std::string address_;
    ServerProcess daemon_;
};

// A connection of the test's own to the bus at `address`; null when there is
// none.
ConnectionPtr connectToBus(const std::string& address);
// True when a connection to the bus at `address` works and `name` has an
// owner there.
bool busNameOwned(const std::string& address, const char* name);

// Calls the recorder's TogglePause on the bus at `address` the way a
// desktop shortcut does, with `gdbus call`.
Status callTogglePause(const std::string& address);

// Sets an environment variable (or removes it, with no value) for the
// lifetime of this object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};
