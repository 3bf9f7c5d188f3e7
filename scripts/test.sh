#!/usr/bin/env bash
# Sets up the machine and tests both programs: the Linux build with
# AddressSanitizer and UndefinedBehaviorSanitizer through ctest, then the
# Windows build (mingw-w64) with its tests under Wine (scripts/win-test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --windows
cmake -S . -B build-test -DMERVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-test -j"$(nproc)"
(
  # The leak checker's walk over dynamic thread-local storage crashes now and
  # then at exit once Mesa's GL libraries are loaded ("Tracer caught signal
  # 11"); the program's own thread-locals are static and stay checked.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  cd build-test
  # One test at a time: the X11 tests start servers on display numbers and
  # one of them restarts its server on the same number, which a parallel
  # test could take in between.
  ctest --output-on-failure --no-tests=error --timeout 900
)
bash scripts/win-test.sh
