#include "app/app.h"

SharedConfig appConfig;
Chan<Signal> pauseCh;
Chan<Signal> quitCh;
Chan<Config> configCh;
Chan<Signal> hotkeyCh;
Chan<viewID> viewCh;
Chan<Signal> shareAskCh;
