#pragma once
// Set-up for a helper program the recorder runs beside itself: standard
// input and output as byte streams (no line-end translation) for its binary
// protocol, and the lowest share of the machine the platform offers.
void becomeBackgroundHelper();
