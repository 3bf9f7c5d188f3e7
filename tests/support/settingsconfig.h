#pragma once
// The configuration the settings tests start from: no retention, so that
// saves start no clean-up unless a test asks for one.
#include "core/config.h"

inline Config startConfig() {
    Config c;
    c.RetentionDays = 0;
    c.Monitors = {1, 0};
    return c;
}
