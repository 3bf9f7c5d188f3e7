// Windows always has the notification area: no other menu is needed.
#include "os/desktopmenu.h"

void offerDesktopMenu(DesktopMenu) {}
