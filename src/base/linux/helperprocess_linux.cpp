// Nothing to do on Linux: standard streams carry bytes unchanged, and the
// parent started the helper under SCHED_IDLE.
#include "base/helperprocess.h"

void becomeBackgroundHelper() {}
