// The C runtime opens stdin and stdout in text mode, which would turn every
// byte 0x0A of a grey frame into two. Background mode (lowest I/O and memory
// priority too) can only be entered by a process itself.
#include "base/helperprocess.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

void becomeBackgroundHelper() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    SetPriorityClass(GetCurrentProcess(), PROCESS_MODE_BACKGROUND_BEGIN);
}
