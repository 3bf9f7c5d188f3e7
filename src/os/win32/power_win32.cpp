// Battery state from the system's power status: AC line offline.
#include "os/power.h"

#include <windows.h>

bool onBattery() {
    SYSTEM_POWER_STATUS status{};
    return GetSystemPowerStatus(&status) && status.ACLineStatus == 0;
}
