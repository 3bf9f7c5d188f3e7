#!/usr/bin/env bash
# Builds the libraries of the Windows program with mingw-w64 from Debian's own
# source packages and installs them, static, into one prefix outside the
# checkout. Prints that prefix on standard output as its last line.
#
# The sources come through a private apt configuration: deb-src entries made
# from the machine's own Debian sources (which stay untouched), with lists and
# downloads kept in the cache. Each library is built once: the prefix is named
# after the source versions, and a stamp per library names its version and
# its recipe, so a second run builds nothing and a changed recipe rebuilds
# only its own library.
#
# Environment: MERVANE_WIN_CACHE (default ~/.cache/mervane-win) holds
# everything; JOBS (default: nproc) is the parallel build width.
set -euo pipefail
shopt -s inherit_errexit

HOST=x86_64-w64-mingw32
HERE=$(cd "$(dirname "$0")" && pwd)
CACHE=${MERVANE_WIN_CACHE:-$HOME/.cache/mervane-win}
JOBS=${JOBS:-$(nproc)}
TOOLCHAIN="$HERE/../cmake/mingw-w64.cmake"
SOURCES=(sqlite3 libjpeg-turbo yaml-cpp zlib libsdl2 imgui fmtlib freetype libstb googletest leptonlib tesseract)

log() { echo "win-deps: $*" >&2; }

# ---- private apt configuration --------------------------------------------

APT_DIR="$CACHE/apt"
APT_OPTS=(
  -o "Dir::Etc::sourcelist=$APT_DIR/sources.list"
  -o "Dir::Etc::sourceparts=-"
  -o "Dir::State::Lists=$APT_DIR/lists"
  -o "Dir::Cache=$APT_DIR/cache"
  -o "APT::Get::List-Cleanup=0"
  -o "APT::Sandbox::User=root"
)

# deb-src lines for the Debian suites of this release that the machine's own
# sources name (one-line and deb822 files alike); other vendors' repositories
# are left out.
write_source_list() {
  python3 - "$APT_DIR/sources.list" <<'PY'
import glob, re, sys
codename = ""
for line in open("/etc/os-release"):
    if line.startswith("VERSION_CODENAME="):
        codename = line.split("=", 1)[1].strip().strip('"')
entries = []  # (uris, suites, components, signed_by)

def add(uris, suites, comps, signed):
    for suite in suites:
        if suite == codename or suite.startswith(codename + "-"):
            for uri in uris:
                entries.append((uri, suite, comps, signed))

for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path).read().splitlines()
    except OSError:
        continue
    for line in lines:
        m = re.match(r"\s*deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s+(.*)", line.split("#", 1)[0])
        if m:
            opts = re.search(r"signed-by=(\S+?)[\s\]]", m.group(1) or "")
            add([m.group(2)], [m.group(3)], m.group(4).split(), opts.group(1) if opts else "")

for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in re.split(r"\n\s*\n", open(path).read()):
        fields = {}
        for line in stanza.splitlines():
            if line.startswith("#") or ":" not in line:
                continue
            key, value = line.split(":", 1)
            fields[key.strip().lower()] = value.split()
        if "deb" in fields.get("types", []) and fields.get("enabled", ["yes"]) != ["no"]:
            add(fields.get("uris", []), fields.get("suites", []), fields.get("components", []),
                (fields.get("signed-by") or [""])[0])

seen = set()
with open(sys.argv[1], "w") as out:
    for uri, suite, comps, signed in entries:
        if (uri, suite) in seen:
            continue
        seen.add((uri, suite))
        opt = f"[signed-by={signed}] " if signed else ""
        out.write(f"deb-src {opt}{uri} {suite} {' '.join(comps)}\n")
if not seen:
    sys.exit("no Debian sources found for release " + codename)
PY
}

apt_update() {
  mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"
  write_source_list
  # The lists are fetched once a day at most.
  if [[ -z $(find "$APT_DIR/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null) ]]; then
    log "apt-get update (deb-src)"
    apt-get "${APT_OPTS[@]}" update -q >&2
  fi
}

# The versions of a source package that the lists offer, newest first.
source_versions() {
  apt-cache "${APT_OPTS[@]}" showsrc "$1" | awk -v p="$1" '
    /^Package:/ {pkg = $2} /^Version:/ && pkg == p {print $2}' | sort -Vru
}

# Downloads and unpacks the newest version of source package $1 that the
# mirror serves (a security pool may lag behind its index) and records it.
fetch_source() {
  local pkg=$1 version dir
  while read -r version; do
    dir="$CACHE/src/$pkg-${version//:/_}"
    # A version the mirror did not serve is asked for again the next day.
    [[ -n $(find "$dir/.unavailable" -mmin -1440 2>/dev/null) ]] && continue
    if [[ ! -f "$dir/.unpacked" ]]; then
      rm -rf "$dir" && mkdir -p "$dir"
      if ! (cd "$dir" && apt-get "${APT_OPTS[@]}" source --download-only -q "$pkg=$version" >&2 \
        && dpkg-source --no-check -x ./*.dsc tree >&2); then
        log "$pkg $version not available"
        touch "$dir/.unavailable"
        continue
      fi
      touch "$dir/.unpacked"
    fi
    echo "$version $dir/tree"
    return
  done < <(source_versions "$pkg")
  log "no source of $pkg could be fetched"
  return 1
}

# ---- builds, one function per source package -------------------------------

cmake_build() {  # source folder, build folder, extra options...
  local src=$1 build=$2
  shift 2
  # pkg-config sees only the prefix: a library of the build machine found
  # through it would be linked into the Windows program.
  PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig" PKG_CONFIG_PATH="" cmake -S "$src" -B "$build" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" >&2
  cmake --build "$build" -j"$JOBS" >&2
  cmake --install "$build" >&2
}

# Compiles C or C++ files into a static library in the prefix.
static_lib() {  # library name, compiler flags (one word list), sources...
  local name=$1 flags=$2 obj=() src
  shift 2
  local dir="$WORK/$name-obj"
  mkdir -p "$dir"
  for src in "$@"; do
    local out="$dir/$(basename "${src%.*}").o" cc=$HOST-gcc-posix
    [[ $src == *.cpp ]] && cc=$HOST-g++-posix
    # shellcheck disable=SC2086
    $cc -O2 $flags -c "$src" -o "$out"
    obj+=("$out")
  done
  $HOST-ar rcs "$PREFIX/lib/lib$name.a" "${obj[@]}"
}

# zlib's own build wants files that Debian's source leaves out; the library is
# a handful of C files.
build_zlib() {
  local src=$1 mz=$1/contrib/minizip
  cp "$src"/{zlib.h,zconf.h} "$PREFIX/include/"
  static_lib z "-D_LARGEFILE64_SOURCE=1" "$src"/{adler32,compress,crc32,deflate,gzclose,gzlib,gzread,gzwrite,infback,inffast,inflate,inftrees,trees,uncompr,zutil}.c
  write_pc zlib "" "-lz"
  mkdir -p "$PREFIX/include/minizip"
  cp "$mz"/{ioapi.h,zip.h,unzip.h,iowin32.h} "$PREFIX/include/minizip/"
  static_lib minizip "-I$PREFIX/include" "$mz"/{ioapi.c,zip.c,unzip.c,iowin32.c}
  write_pc minizip "-I\${includedir}/minizip" "-lminizip -lz"
}

# Debian's tree is SQLite's full source: its own build makes the amalgamation
# with native tools, once per version, kept beside the unpacked tree.
build_sqlite3() {
  local amalgamation="$1/../amalgamation"
  if [[ ! -f "$amalgamation/sqlite3.c" ]]; then
    rm -rf "$amalgamation" && mkdir -p "$amalgamation"
    (cd "$amalgamation" && "$1/configure" --disable-tcl >&2 && make -j"$JOBS" sqlite3.c >&2)
  fi
  static_lib sqlite3 "-DSQLITE_THREADSAFE=1" "$amalgamation/sqlite3.c"
  cp "$amalgamation/sqlite3.h" "$amalgamation/sqlite3ext.h" "$PREFIX/include/"
  write_pc sqlite3 "" "-lsqlite3"
}

build_libjpeg-turbo() {
  cmake_build "$1" "$WORK/jpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON \
    -DCMAKE_ASM_NASM_COMPILER=nasm -DREQUIRE_SIMD=ON
}

build_yaml-cpp() {
  cmake_build "$1" "$WORK/yaml" -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF \
    -DYAML_CPP_BUILD_CONTRIB=OFF -DYAML_BUILD_SHARED_LIBS=OFF
}

build_fmtlib() {
  cmake_build "$1" "$WORK/fmt" -DFMT_TEST=OFF -DFMT_DOC=OFF
}

# The window needs video, events and the renderers; the rest stays out.
build_libsdl2() {
  cmake_build "$1" "$WORK/sdl" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_TESTS=OFF \
    -DSDL_AUDIO=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF \
    -DSDL_VULKAN=OFF -DSDL_RENDER_D3D=OFF
}

build_freetype() {
  cmake_build "$1" "$WORK/freetype" -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_BROTLI=ON -DFT_REQUIRE_ZLIB=ON
}

# Dear ImGui with FreeType font building and the std::string helpers.
build_imgui() {
  local src=$1
  cp "$src"/{imgui.h,imconfig.h,imgui_internal.h,imstb_rectpack.h,imstb_textedit.h,imstb_truetype.h} \
    "$src/misc/cpp/imgui_stdlib.h" "$src/misc/freetype/imgui_freetype.h" "$PREFIX/include/"
  static_lib imgui "-I$src -I$PREFIX/include/freetype2" \
    "$src"/{imgui.cpp,imgui_draw.cpp,imgui_tables.cpp,imgui_widgets.cpp,imgui_demo.cpp} \
    "$src/misc/cpp/imgui_stdlib.cpp" "$src/misc/freetype/imgui_freetype.cpp"
  write_pc imgui "" "-limgui"
}

# The stb headers, with the image reader and writer compiled once, as Debian's
# libstb does.
build_libstb() {
  local src=$1
  cp "$src"/stb_image.h "$src"/stb_image_write.h "$src"/stb_image_resize.h "$PREFIX/include/"
  printf '#define STB_IMAGE_IMPLEMENTATION\n#include "stb_image.h"\n#define STB_IMAGE_WRITE_IMPLEMENTATION\n#include "stb_image_write.h"\n' \
    > "$WORK/stb.c"
  static_lib stb "-I$src" "$WORK/stb.c"
}

# Leptonica for Tesseract only: it is handed grey pixels from memory, so no
# image format library goes in (reading or writing an image file fails). Its
# messages stay off: without those libraries it would print one to standard
# error for each of Tesseract's in-memory line images (PNG, falling back to
# BMP) and for Tesseract's debug fonts (TIFF).
build_leptonlib() {
  cmake_build "$1" "$WORK/lept" -DSW_BUILD=OFF -DBUILD_PROG=OFF -DCMAKE_C_FLAGS=-DNO_CONSOLE_IO \
    -DCMAKE_DISABLE_FIND_PACKAGE_GIF=ON -DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON
  # Its conversion to Windows bitmaps calls into GDI; static linking has to
  # name that.
  sed -i 's/^Libs.private:.*/Libs.private: -lgdi32 -luser32/' "$PREFIX/lib/pkgconfig/lept.pc"
}

# Tesseract without OpenMP (the recognizer runs one frame at a time on one
# thread), without the ScrollView debugger (sockets), downloads, archives and
# training tools. Its SIMD code is picked at run time, so nothing is compiled
# for the build machine's processor (-march=native). The Windows ABI aligns
# the stack to 16 bytes only, and GCC spills AVX registers with aligned
# moves: the assembler makes every vector move an unaligned one. Its build
# links "Ws2_32", which only a case-insensitive file system finds: a linker
# script of that name points to ws2_32.
build_tesseract() {
  mkdir -p "$WORK/ld"
  echo "INPUT(-lws2_32)" > "$WORK/ld/libWs2_32.a"
  LDFLAGS="-L$WORK/ld" cmake_build "$1" "$WORK/tess" -DSW_BUILD=OFF -DOPENMP_BUILD=OFF -DGRAPHICS_DISABLED=ON \
    -DDISABLE_CURL=ON -DDISABLE_ARCHIVE=ON -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON \
    -DBUILD_TRAINING_TOOLS=OFF -DBUILD_TESTS=OFF -DINSTALL_CONFIGS=OFF \
    -DCOMPILER_SUPPORTS_MARCH_NATIVE=OFF -DCMAKE_CXX_FLAGS=-Wa,-muse-unaligned-vector-move
}

build_googletest() {
  cmake_build "$1" "$WORK/gtest" -Dgtest_disable_pthreads=OFF -DBUILD_GMOCK=ON
}

# A pkg-config file for libraries built without one.
write_pc() {  # name, cflags, libs
  mkdir -p "$PREFIX/lib/pkgconfig"
  cat > "$PREFIX/lib/pkgconfig/$1.pc" <<EOF
prefix=$PREFIX
includedir=\${prefix}/include
libdir=\${prefix}/lib
Name: $1
Description: $1 (static, mingw-w64)
Version: 0
Cflags: -I\${includedir} $2
Libs: -L\${libdir} $3
EOF
}

# ---- main ------------------------------------------------------------------

mkdir -p "$CACHE"
exec 9>"$CACHE/.lock"
flock 9
apt_update

declare -A VERSION TREE
key=""
for pkg in "${SOURCES[@]}"; do
  read -r VERSION[$pkg] TREE[$pkg] < <(fetch_source "$pkg")
  [[ -n ${TREE[$pkg]} ]] || exit 1
  key+="$pkg=${VERSION[$pkg]};"
done
PREFIX="$CACHE/prefix-$(echo "$key" | sha256sum | cut -c1-16)"
mkdir -p "$PREFIX/include" "$PREFIX/lib" "$PREFIX/.stamps"

# Build order: zlib before minizip users and FreeType, FreeType before ImGui,
# Leptonica before Tesseract.
for pkg in zlib sqlite3 libjpeg-turbo yaml-cpp fmtlib libsdl2 freetype imgui libstb googletest leptonlib tesseract; do
  recipe=$( (declare -f "build_$pkg" cmake_build static_lib write_pc; cat "$TOOLCHAIN") | sha256sum | cut -c1-12)
  stamp="$PREFIX/.stamps/$pkg-${VERSION[$pkg]//:/_}-$recipe"
  [[ -f $stamp ]] && continue
  log "building $pkg ${VERSION[$pkg]}"
  WORK="$CACHE/work/$pkg"
  rm -rf "$WORK" && mkdir -p "$WORK"
  "build_$pkg" "${TREE[$pkg]}"
  rm -rf "$WORK"
  touch "$stamp"
done
echo "$PREFIX"
