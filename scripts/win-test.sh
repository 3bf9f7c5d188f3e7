#!/usr/bin/env bash
# Builds the Windows program (mervane.exe) and its tests with mingw-w64 and
# runs the tests under Wine: a private Wine prefix set to Windows 10, on a
# private Xvfb. Both are stopped again at the end, by their own handles.
#
# Environment: MERVANE_WIN_CACHE as for win-deps.sh; BUILD_DIR (default
# build-win); JOBS (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."

CACHE=${MERVANE_WIN_CACHE:-$HOME/.cache/mervane-win}
BUILD_DIR=${BUILD_DIR:-build-win}
JOBS=${JOBS:-$(nproc)}

bash scripts/setup.sh --windows
prefix=$(bash scripts/win-deps.sh | tail -n1)
# -O2 as on Linux: at -O3 this GCC reports uninitialised members of
# std::variant alternatives that are never read.
cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v wine)"
cmake --build "$BUILD_DIR" -j"$JOBS"

# ---- private X server and Wine prefix -------------------------------------

# No Mono or Gecko installer, and no debugger: a crashing test ends at once
# instead of waiting behind winedbg's dialog.
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# One prefix per Wine version, made once: creating it takes a minute or two.
# Each run works on its own copy of it, so that runs side by side have a Wine
# server each and the clean-up below ends only this run's.
template="$CACHE/wine-$(wine --version | tr -c 'a-zA-Z0-9.\n-' _)"
export WINEPREFIX="$(realpath -m "$BUILD_DIR")/wineprefix"

xvfb_pid=""
cleanup() {
  # Waiting for the server to end keeps a next run from meeting it half gone.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  [[ -n ${display_file:-} ]] && rm -f "$display_file"
}
trap cleanup EXIT

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $display_file ]] && break; sleep 0.1; done
[[ -s $display_file ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"

make_template() {
  [[ -f "$template/.ready" ]] && return
  rm -rf "$template"
  WINEPREFIX="$template" wineboot -i >/dev/null 2>&1
  WINEPREFIX="$template" wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
  WINEPREFIX="$template" wineserver -w
  touch "$template/.ready"
}
mkdir -p "$CACHE"
( flock 9; make_template ) 9>"$CACHE/wine.lock"
rm -rf "$WINEPREFIX"
cp -a "$template" "$WINEPREFIX"

# One Wine server and its system processes for the whole run: otherwise each
# test program waits for them to start. They are started here, so that they
# hold none of ctest's output pipes.
wineserver -p
wineboot >/dev/null 2>&1 </dev/null

cd "$BUILD_DIR"
# One test at a time: they share the Wine desktop, its focus and the keyboard.
# Left out: three tests of dates in a zone given as a POSIX TZ rule
# ("CET-1CEST,M3.5.0,M10.5.0/3"). The Windows C runtime reads only the zone's
# offset and applies its own daylight-saving dates (from the second Sunday of
# March), so the weeks around the change come out an hour off.
# A failing test runs once more: now and then Wine fails to start a test
# program at all (it ends at once, before printing a line); a test that
# really fails fails both times.
ctest --output-on-failure --no-tests=error --timeout 600 --repeat until-pass:2 \
  -E '^(StatsCutoff\.MidnightTodaySevenCalendarDaysBackOrEverything|RetentionCutoff\.KeepsTheClockTimeAcrossDaylightSavingChanges|CleanupRange\.LastDayEndsAtTheNextLocalMidnightMinusOneMillisecond)$'
