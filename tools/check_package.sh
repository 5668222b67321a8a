#!/usr/bin/env bash
# The packages as a practice meets them, every check of them in one place, run by ./dev package.
# The Debian package: its name, control fields and contents, lintian's review (no error and no
# warning), then an install with apt into a clean Debian 12 root made with debootstrap (the
# Debian mirror the machine's apt uses), where its korvalin runs: the version, a message round
# trip, its libraries resolved, `man korvalin`; then its removal leaves nothing behind (root
# only: without root these are skipped, and the line says so). The Windows zip: one folder named
# for the version holding the DLL, the command and the two texts, and its korvalin.exe runs
# alone under Wine. Closes with "N passed, N failed"; exits non-zero on any failure.
#   tools/check_package.sh [DIST]   default: build-package/dist/, where ./dev package puts them
# DIST lies in a package build (DIST/..), whose key maker the round trip uses. The clean root is
# kept as build-package/debian12-root.tar of this tree and unpacked afresh for each run; delete
# it to bootstrap again.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
DIST=$(cd "${1:-$ROOT/build-package/dist}" && pwd)
DEB=$(ls "$DIST"/korvalin_*_amd64.deb 2>/dev/null | head -n 1 || true)
ZIP=$(ls "$DIST"/korvalin-*-win32.zip 2>/dev/null | head -n 1 || true)
[ -f "$DEB" ] && [ -f "$ZIP" ] || { echo "check_package: no packages in $DIST; run ./dev package"; exit 2; }
CACHE=$ROOT/build-package/debian12-root.tar
MAKE_KEYS=$DIST/../tools/korvalin-make-keys
WORK=$(mktemp -d)
CHROOT=$WORK/root
cleanup() {
  for m in proc dev; do umount "$CHROOT/$m" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

CHECK_NAME=package
CHECK_ANNOUNCE=1
# shellcheck source=tools/checks.sh
source "$ROOT/tools/checks.sh"
# shellcheck source=tools/packages.sh
. "$ROOT/tools/packages.sh"

VERSION=$(dpkg-deb -f "$DEB" Version)

named_for_its_version() {
  [ "$(basename "$DEB")" = "korvalin_${VERSION}_amd64.deb" ] &&
    [ "$(dpkg-deb -f "$DEB" Package)" = korvalin ] &&
    [ "$(dpkg-deb -f "$DEB" Architecture)" = amd64 ]
}

# The dependencies come from the binaries: the C and C++ runtimes, LZO and OpenSSL.
depends_on_what_it_links() {
  local depends
  depends=$(dpkg-deb -f "$DEB" Depends)
  echo "Depends: $depends"
  for p in libc6 libstdc++6 liblzo2-2 libssl3; do
    tr -d ' ' <<<"$depends" | tr ',' '\n' | sed 's/(.*//' | grep -qxF "$p" || { echo "no $p"; return 1; }
  done
}

holds_what_users_need() {
  local got want
  got=$(dpkg-deb -c "$DEB" | awk '$1 !~ /^d/ {print $6}' | sort)
  want=$(printf '%s\n' ./usr/bin/korvalin ./usr/lib/korvalin/libkorvalin.so \
    ./usr/lib/korvalin/libkorvalin_drawing.so ./usr/lib/korvalin/libkorvalin_pkcs11_card.so \
    ./usr/share/doc/korvalin/LICENSE ./usr/share/doc/korvalin/README.md \
    ./usr/share/doc/korvalin/copyright ./usr/share/doc/korvalin/changelog.gz \
    ./usr/share/man/man1/korvalin.1.gz | sort)
  [ "$got" = "$want" ] || { diff <(echo "$want") <(echo "$got"); return 1; }
  dpkg-deb --fsys-tarfile "$DEB" | tar -xO ./usr/share/doc/korvalin/copyright |
    grep -q '^License: GPL-2+'
}

# The review a Debian maintainer makes: no error and no warning (its informational notes stay).
lintian_finds_no_fault() {
  lintian --fail-on error,warning "$DEB" >"$WORK/lintian.log" 2>&1 && return 0
  grep -E '^[EW]: ' "$WORK/lintian.log" || cat "$WORK/lintian.log"
  return 1
}

# The zip holds the DLL, the command and the two texts, in one folder named for the version.
zip_holds_what_users_need() {
  local listing want
  listing=$(cd "$DIST" && cmake -E tar tf "$(basename "$ZIP")" | sort)
  want=$(printf '%s\n' INSTALL.txt LICENSE.txt korvalin.dll korvalin.exe |
    sed "s|^|$(basename "$ZIP" .zip)/|" | sort)
  [ "$listing" = "$want" ] || { echo "the zip holds:"; echo "$listing"; return 1; }
}

# The command from the zip runs under Wine from a folder that holds it alone.
zip_command_runs_alone() {
  local alone=$WORK/alone out
  mkdir -p "$alone"
  (cd "$alone" && cmake -E tar xf "$ZIP" && mv ./*/korvalin.exe . && rm -rf ./korvalin-*/) || return 1
  out=$(cd "$alone" && WINEPREFIX=$ROOT/build-windows/wine WINEARCH=win32 WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY='' wine korvalin.exe --version 2>/dev/null | tr -d '\r' || true)
  # The prefix is done with only once its server has gone (it saves the registry as it ends).
  WINEPREFIX=$ROOT/build-windows/wine wineserver -w 2>/dev/null || true
  [ "$out" = "korvalin $VERSION" ] || { echo "korvalin.exe said: $out"; return 1; }
}

clean_root() {
  if [ ! -f "$CACHE" ]; then
    install_packages package debootstrap || return 1
    local mirror
    mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
    debootstrap --variant=minbase bookworm "$WORK/bootstrap" "${mirror:-http://deb.debian.org/debian}" \
      >"$WORK/debootstrap.log" 2>&1 || { tail -20 "$WORK/debootstrap.log"; return 1; }
    mkdir -p "$(dirname "$CACHE")"
    tar -C "$WORK/bootstrap" -cf "$CACHE" . && rm -rf "$WORK/bootstrap"
  fi
  mkdir -p "$CHROOT" && tar -C "$CHROOT" -xf "$CACHE"
  mount -t proc proc "$CHROOT/proc" && mount --bind /dev "$CHROOT/dev"
  cp /etc/resolv.conf "$CHROOT/etc/resolv.conf"
  ! chroot "$CHROOT" dpkg-query -W korvalin >/dev/null 2>&1
}

in_root() { chroot "$CHROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }

installs_with_apt() {
  cp "$DEB" "$CHROOT/tmp/"
  in_root apt-get update -qq >"$WORK/apt.log" 2>&1 &&
    in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "/tmp/$(basename "$DEB")" \
      >>"$WORK/apt.log" 2>&1 || { tail -30 "$WORK/apt.log"; return 1; }
}

runs_there() {
  local out
  out=$(in_root korvalin --version) || return 1
  echo "$out"
  [ "$out" = "korvalin $VERSION" ] || return 1
  for f in /usr/bin/korvalin /usr/lib/korvalin/libkorvalin.so /usr/lib/korvalin/libkorvalin_pkcs11_card.so; do
    out=$(in_root ldd "$f") || return 1
    if grep -q 'not found' <<<"$out"; then echo "$f: $out"; return 1; fi
  done
  # Keys from the build's test tool (not part of the package), then a message there and back.
  cp "$MAKE_KEYS" "$CHROOT/tmp/make-keys"
  in_root /tmp/make-keys /tmp/keys/ Master dupont --parents >/dev/null || return 1
  printf 'Bonjour docteur,\n' >"$CHROOT/tmp/plain.txt"
  in_root korvalin encrypt /tmp/keys/ dupont /tmp/plain.txt -o /tmp/encrypted.txt --to a@b.fr &&
    in_root korvalin decrypt /tmp/keys/ /tmp/encrypted.txt -o /tmp/body.txt --tail /tmp/tail.txt &&
    cmp "$CHROOT/tmp/plain.txt" "$CHROOT/tmp/body.txt"
}

# `man korvalin` there, once the pager's man-db is installed: the page of the command.
opens_its_manual_page() {
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends man-db \
    >"$WORK/man-db.log" 2>&1 || { tail -20 "$WORK/man-db.log"; return 1; }
  local page
  page=$(in_root env MANWIDTH=80 man -P cat korvalin 2>&1) || { echo "$page"; return 1; }
  grep -q '^SUBCOMMANDS' <<<"$page" && grep -qE '^ +decrypt$' <<<"$page" &&
    grep -qF "korvalin $VERSION" <<<"$page" || { echo "$page" | head -n 20; return 1; }
}

removes_cleanly() {
  in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q korvalin >"$WORK/purge.log" 2>&1 ||
    { tail -20 "$WORK/purge.log"; return 1; }
  [ ! -e "$CHROOT/usr/bin/korvalin" ] && [ ! -e "$CHROOT/usr/lib/korvalin" ] &&
    [ ! -e "$CHROOT/usr/share/doc/korvalin" ] && [ ! -e "$CHROOT/usr/share/man/man1/korvalin.1.gz" ]
}

check "the file is named for the package's version and architecture" named_for_its_version
check "its dependencies are those of its binaries" depends_on_what_it_links
check "it holds the command, the plug-in, its libraries and documents alone" holds_what_users_need
check "lintian finds no error and no warning in it" lintian_finds_no_fault
check "the zip holds korvalin.dll, korvalin.exe and the two texts in one folder" zip_holds_what_users_need
check "korvalin.exe from the zip runs alone under Wine" zip_command_runs_alone
if [ "$(id -u)" -ne 0 ]; then
  echo "package: skipped (needs root for debootstrap and chroot): the install into a clean Debian 12 root"
elif check "a clean Debian 12 root without korvalin" clean_root &&
   check "apt installs it there, with its dependencies" installs_with_apt; then
  check "its korvalin runs there: version, libraries, a round trip" runs_there
  check "man korvalin shows its manual page there" opens_its_manual_page
  check "apt purge removes every file it brought" removes_cleanly
fi
checks_summary
