// The data folder on Linux: mervane-launcher starts the program in it.
#include "os/datafolder.h"

Status enterDataFolder() { return {}; }
