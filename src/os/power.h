#pragma once
// Whether the machine runs on battery, for work that can wait for mains.

// False when the machine has no battery or its state cannot be read.
bool onBattery();
