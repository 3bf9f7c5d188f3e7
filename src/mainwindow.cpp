#include "mainwindow.h"

void openMainWindow(viewID) {}
