#!/usr/bin/env bash
# The plug-in as 32-bit Windows users load it: installs what is missing (the mingw-w64 cross
# compiler, Wine), builds LZO for the target from Debian's source package, cross-builds
# korvalin.dll, the stand-in CPSW32.dll and the Windows test program into build-windows/, and
# runs the program under Wine, with the files of the Linux build to read and files for the Linux
# build to read back; then runs korvalin.exe, alone in a folder, through the command's scenarios
# (the Linux command tests whose behaviour is the same on Windows, run against it), with Unicode
# names on its command line, interoperating with the Linux command both ways, and signing through
# the stand-in CPSW32.dll. Closes with "N passed, N failed"; exits non-zero on any failure.
#
#   tools/windows.sh              everything above
#   tools/windows.sh --build      only install what is missing and build (for ./dev package)
#   KORVALIN_LINUX_BUILD=DIR      the configured Linux build whose korvalin command takes part
#                                 (default build/ when it is configured, else build-windows/linux)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/build-windows
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
HOST=i686-w64-mingw32
LZO_PREFIX=$OUT/lzo
# jq reads the JSON reports of GoogleTest.
PACKAGES=(g++-mingw-w64-i686 wine wine32:i386 dpkg-dev make jq tmux)

say() { echo "windows: $*"; }

# shellcheck source=tools/packages.sh
. "$ROOT/tools/packages.sh"

# deps installs what is missing through the one installer: the packages, the i386 architecture
# that wine32 needs and, while LZO is not built yet, the deb-src entry that apt-get source needs.
deps() {
  add_architecture windows i386
  [ -f "$LZO_PREFIX/lib/liblzo2.a" ] || add_source_entries windows
  install_packages windows --no-install-recommends "${PACKAGES[@]}"
}

# lzo builds Debian's lzo2 source package with the cross compiler, once.
lzo() {
  [ -f "$LZO_PREFIX/lib/liblzo2.a" ] && return 0
  say "building LZO for $HOST"
  local src=$OUT/lzo-source
  mkdir -p "$src"
  if ! ls -d "$src"/lzo2-*/ >/dev/null 2>&1; then
    (cd "$src" && apt-get source -qq lzo2 >/dev/null 2>&1) || {
      say "apt-get source lzo2 failed"; exit 1; }
  fi
  local dir
  dir=$(ls -d "$src"/lzo2-*/ | head -n 1)
  (cd "$dir" &&
    ./configure --host=$HOST --prefix="$LZO_PREFIX" --disable-shared --enable-static \
      CFLAGS=-O2 >"$src/configure.log" 2>&1 &&
    make -j "$JOBS" >"$src/make.log" 2>&1 &&
    make install >"$src/install.log" 2>&1) || {
      say "LZO build failed; see $src/*.log"; exit 1; }
}

build_windows() {
  # A build configured before the toolchain file asked for SSE2 keeps its cached flags: made anew.
  if [ -f "$OUT/cmake/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_FLAGS:STRING=.*-msse2' "$OUT/cmake/CMakeCache.txt"; then
    say "configuring build-windows/cmake anew (SSE2)"
    rm -rf "$OUT/cmake"
  fi
  if [ ! -f "$OUT/cmake/build.ninja" ]; then
    cmake -S "$ROOT" -B "$OUT/cmake" -G Ninja -DCMAKE_BUILD_TYPE=RelWithAsserts \
      -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
      -DKORVALIN_WINDOWS_DEPS="$LZO_PREFIX" >/dev/null
  fi
  # The project picks this compiler: its warnings are errors.
  cmake "$OUT/cmake" -DKORVALIN_WERROR=ON >/dev/null
  cmake --build "$OUT/cmake" -j "$JOBS"
}

# The Linux korvalin command and key maker that make and read the Linux side of the round trips.
build_linux() {
  LINUX_BUILD=${KORVALIN_LINUX_BUILD:-}
  if [ -z "$LINUX_BUILD" ]; then
    if [ -f "$ROOT/build/build.ninja" ]; then
      LINUX_BUILD=$ROOT/build
    else
      LINUX_BUILD=$OUT/linux
    fi
  fi
  if [ ! -f "$LINUX_BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$LINUX_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithAsserts \
      -DKORVALIN_TESTS=OFF -DKORVALIN_BENCH=OFF -DKORVALIN_WERROR=ON >/dev/null
  fi
  local targets=(korvalin korvalin-make-keys korvalin-hprim-packet)
  # The command tests, when that build has them: korvalin.exe runs through them too.
  LINUX_TESTS=0
  if grep -q '^KORVALIN_TESTS:BOOL=ON' "$LINUX_BUILD/CMakeCache.txt"; then
    LINUX_TESTS=1
    targets+=(cli_tests attachments_tests)
  fi
  cmake --build "$LINUX_BUILD" -j "$JOBS" --target "${targets[@]}"
  KORVALIN=$LINUX_BUILD/cli/korvalin
  MAKE_KEYS=$LINUX_BUILD/tools/korvalin-make-keys
  HPRIM_PACKET=$LINUX_BUILD/tools/korvalin-hprim-packet
}

# windows_path gives the path Wine's programs see for a folder: drive Z: is the root.
windows_path() {
  local p
  p=$(cd "$1" && pwd -P)
  echo "Z:${p//\//\\}"
}

CHECK_NAME=windows
# shellcheck source=tools/checks.sh
source "$ROOT/tools/checks.sh"

# The export and import tables as the file shows them, read with the toolchain's objdump.
exports_only_entry_point() {
  local names
  names=$($HOST-objdump -p "$1" |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')
  [ "$names" = "REALPluginMain" ] || { echo "exports: $names"; return 1; }
}
# imports_only_system_dlls FILE [DLL...]: Windows' own DLLs that every binary may import, and
# the further ones that this binary may.
imports_only_system_dlls() {
  local file=$1 dll bad=0
  shift
  local allowed=" KERNEL32.DLL USER32.DLL GDI32.DLL MSVCRT.DLL ADVAPI32.DLL NORMALIZ.DLL ${*^^} "
  while read -r dll; do
    [[ "$allowed" == *" ${dll^^} "* ]] || { echo "imports $dll"; bad=1; }
  done < <($HOST-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
  return $bad
}

# The version resource names the project's version, as the file's properties show it.
carries_version() {
  local version
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$OUT/cmake/CMakeCache.txt")
  [ -n "$version" ] || { echo "no project version in the cache"; return 1; }
  # The resource's strings are UTF-16: FileVersion and ProductVersion.
  [ "$(strings -e l "$1" | grep -cx "$version")" -ge 2 ] ||
    { echo "no version $version in the resource"; return 1; }
  strings -e l "$1" | grep -qx "korvalin.dll" || { echo "no OriginalFilename"; return 1; }
}

# utf8 shows Windows-1252 text with CR LF as a Linux user types it: UTF-8 with LF.
utf8() { printf '%s' "$1" | iconv -f WINDOWS-1252 -t UTF-8 | sed 's/\r$//'; }

# The messages the Linux build makes for Windows, and reads back from it.
MESSAGE=$'Bonjour docteur,\r\nR\xe9sultats de l\'h\xe9mogramme : normaux.\r\n\xc0 bient\xf4t\r\n'
TO=$'dr.b\xe9rard@cabinet.fr'
CC=$'secr\xe9tariat@cabinet.fr'
PARAM='ID=4711;interop'

interop_linux_side() {
  local side=$INTEROP/linux
  mkdir -p "$side/message"
  "$MAKE_KEYS" "$side/keys/" Master Dupont --length 1048576 --parents >/dev/null
  printf '%s' "$MESSAGE" >"$side/message/plain.txt"
  # Encrypted from the UTF-8, LF form a Linux user types: the Windows side must find the host's
  # Windows-1252 and CR LF bytes, exactly.
  utf8 "$MESSAGE" >"$side/message/plain-utf8.txt"
  "$KORVALIN" encrypt "$side/keys/" Dupont "$side/message/plain-utf8.txt" \
    -o "$side/message/encrypted.txt" --to "$(utf8 "$TO")" --cc "$(utf8 "$CC")" --bcc "" \
    --param "$PARAM"
}

interop_linux_package() {
  local side=$INTEROP/linux/package
  mkdir -p "$side/files"
  printf 'Lettre de liaison\r\nR\xe9sultats joints\r\n' >"$side/files/lettre.txt"
  head -c 60000 /dev/urandom >"$side/files/scan.bin"
  "$KORVALIN" attach "$INTEROP/linux/keys/" Dupont "$side/files/lettre.txt" "$side/files/scan.bin" \
    -o "$side/package.koz" --to "$TO" --lzo
}

linux_reads_windows_package() {
  local side=$INTEROP/windows/package name
  [ -f "$side/package.koz" ] || { echo "no package from Windows"; return 1; }
  rm -rf "$INTEROP/extracted" && mkdir -p "$INTEROP/extracted"
  "$KORVALIN" extract "$INTEROP/windows/keys/" "$side/package.koz" "$INTEROP/extracted/" \
    >/dev/null || return 1
  for name in lettre.txt scan.bin; do
    cmp -s "$side/files/$name" "$INTEROP/extracted/$name" || { echo "$name differs"; return 1; }
  done
}

linux_reads_windows_message() {
  local side=$INTEROP/windows
  [ -f "$side/message/encrypted.txt" ] || { echo "no message from Windows"; return 1; }
  "$KORVALIN" decrypt "$side/keys/" "$side/message/encrypted.txt" --raw -o "$INTEROP/body.txt" \
    --tail "$INTEROP/tail.txt" || return 1
  cmp -s "$INTEROP/body.txt" "$side/message/plain.txt" || { echo "body differs"; return 1; }
  [ "$(cat "$INTEROP/tail.txt")" = "#DESTBEGIN#$TO,$CC,#DESTEND#$PARAM" ] ||
    { echo "tail differs"; return 1; }
  # Without --raw: UTF-8 with LF, and the destinations as header lines.
  "$KORVALIN" decrypt "$side/keys/" "$side/message/encrypted.txt" --headers \
    -o "$INTEROP/readable.txt" || return 1
  { printf 'To: %s\nCc: %s\nParam: %s\n\n' "$(utf8 "$TO")" "$(utf8 "$CC")" "$PARAM"
    utf8 "$MESSAGE"; } | cmp -s - "$INTEROP/readable.txt" || { echo "readable body differs"; return 1; }
}

wine_env() {
  export WINEPREFIX=$OUT/wine WINEARCH=win32 WINEDEBUG=-all
  # No Mono or Gecko installer dialogs, and no display: the program is a console program.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "making the Wine prefix"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  # One server for all the runs that follow: a server that ends with its last program races the
  # next program's connection ("wine client error: ... Connection reset by peer") on a busy
  # machine. Its services start from a first program that holds no pipe of ours, since they
  # live as long as the server and keep open what their first program had. Ended when the stage
  # ends, however it ends.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  trap 'wineserver -k 2>/dev/null || true' EXIT
}

deps
lzo
build_windows
[ "${1:-}" = --build ] && exit 0
build_linux

INTEROP=$OUT/interop
RUN=$OUT/run
rm -rf "$INTEROP" "$RUN"
mkdir -p "$INTEROP" "$RUN"

DLL=$OUT/cmake/tests/windows/korvalin.dll
check "korvalin.dll exports REALPluginMain alone" exports_only_entry_point "$DLL"
check "korvalin.dll imports only Windows' own DLLs" imports_only_system_dlls "$DLL"
check "korvalin.dll carries the project's version" carries_version "$DLL"
check "the Linux build makes a key folder and a message" interop_linux_side
check "the Linux build makes a package" interop_linux_package

wine_env
say "running the Windows test program under Wine"
set +e
# From drive C:, as on Windows: no path of the machine running Wine is reachable by accident.
cd "$WINEPREFIX/drive_c"
timeout 900 wine "$OUT/cmake/tests/windows/korvalin_windows_tests.exe" --work "$(windows_path "$RUN")" \
  --interop "$(windows_path "$INTEROP")" </dev/null 2>&1 | tr -d '\r' | tee "$OUT/windows-tests.log" |
  sed -e '/^\[ RUN  \]/d' -e '/passed, [0-9]* failed/d'
status=${PIPESTATUS[0]}
set -e
cd "$ROOT"
wineserver -k 2>/dev/null || true
summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$OUT/windows-tests.log" | tail -n 1 || true)
if [[ $summary =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
  PASSED=$((PASSED + BASH_REMATCH[1]))
  FAILED=$((FAILED + BASH_REMATCH[2]))
  [ "$status" -eq 0 ] || [ "${BASH_REMATCH[2]}" -gt 0 ] || FAILED=$((FAILED + 1))
else
  say "the Windows test program ended without its summary (exit $status)"
  FAILED=$((FAILED + 1))
fi

check "the Linux build reads the key folder and message made on Windows" linux_reads_windows_message
check "the Linux build extracts the package made on Windows" linux_reads_windows_package

# shellcheck source=tools/windows_command.sh
source "$ROOT/tools/windows_command.sh"
command_stage

checks_summary
