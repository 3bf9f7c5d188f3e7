// Reaching the running instance on Windows: not offered yet, so a second
// start ends silently as before.
#include "os/instance.h"

bool showRunningInstance() { return false; }

void serveShowRequests(std::function<void()>) {}
