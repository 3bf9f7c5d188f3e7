#!/usr/bin/env bash
# Checks the layer rule of ARCHITECTURE.md over every #include in src/: a
# file may include only its own layer and the layers below it; a back-end
# folder (linux, x11, wayland, win32) is included only from back-end code;
# shared code has no #if on the platform. Prints each offending line and
# fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/../src"

# What each layer may include, itself included.
declare -A allowed=(
  [base]="base"
  [ui]="base ui"
  [core]="base core"
  [ocr]="base core ocr"
  [os]="base core os"
  [app]="base core os app"
  [views]="base core os app views ui"
  [main.cpp]="base core os app views ui"
)
platform_folder='/(linux|x11|wayland|win32)/'

bad=0
report() {
  echo "check-layers: $1" >&2
  bad=1
}

while IFS= read -r file; do
  layer=${file%%/*}
  [[ -n ${allowed[$layer]:-} ]] || { report "$file: in no layer"; continue; }
  while IFS=: read -r line target; do
    # Generated headers (the Wayland protocols) lie outside src/.
    [[ -f $target ]] || continue
    to=${target%%/*}
    [[ " ${allowed[$layer]} " == *" $to "* ]] ||
      report "$file:$line: $layer may not include $target"
    if [[ /$target =~ $platform_folder && ! /$file =~ $platform_folder ]]; then
      report "$file:$line: shared code includes the back-end header $target"
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/' || true)
  if [[ ! /$file =~ $platform_folder ]] &&
     grep -nE '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*(_WIN32|WIN32|__linux__|__unix__|__APPLE__)' "$file" >/dev/null; then
    report "$file: shared code tests the platform with #if"
  fi
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||' | sort)

exit $bad
