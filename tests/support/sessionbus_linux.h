#pragma once
// A private D-Bus session bus for tests: its own dbus-daemon on a socket in
// a temporary directory, stopped (by PID) when the object goes.
#include <memory>
#include <string>

#include "base/error.h"
#include "os/desktopmenu.h"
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
// The running recorder's status as its desktop menu (our shell extension's
// top-bar item) reads it: the tray's status entry.
Result<DesktopMenuStatus> recorderMenuStatus(const std::string& address);

using testutil::ScopedEnv;
