#pragma once
// A stand-in for the capture loop that keeps its queue contract: one status
// call at start, one per pause toggle, ends on quit, then refuses its queues.
#include "app/capture.h"

// Reports 3 stored screenshots with every toggle.
Status loopLikeRecorder(Chan<Signal>& pauseCh, Chan<Signal>& quitCh, Chan<Config>& configCh, StatusFn onStatus,
                        Config cfg);
