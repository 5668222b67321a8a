#!/usr/bin/env bash
# The installed tree on its own: installs the configured build BUILD into an empty prefix, moves
# that tree elsewhere and runs its korvalin there with the source and build folders hidden (empty
# folders mounted over them in a private mount namespace, where the system allows it). Also the
# version and the usage errors of the programs the build makes. Closes with
# "N passed, N failed"; exits non-zero on any failure.
#   tools/check_install.sh BUILD
set -euo pipefail
[ $# -eq 1 ] || { sed -n '2,7p' "$0"; exit 2; }
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$(cd "$1" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

CHECK_NAME=install
# shellcheck source=tools/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

cached() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"; }
VERSION=$(cached CMAKE_PROJECT_VERSION)
LIBDIR=$(cached CMAKE_INSTALL_LIBDIR)
DOCDIR=share/doc/korvalin
TREE=$WORK/moved

install_tree() {
  cmake --install "$BUILD" --prefix "$WORK/prefix" --strip >"$WORK/install.log" ||
    { cat "$WORK/install.log"; return 1; }
  mv "$WORK/prefix" "$TREE"
}

# Exactly the command, the plug-in and its libraries, and the documents (the manual page among
# them): no test program, test card library or test-only tool.
installs_what_users_need() {
  local want got
  want=$(printf '%s\n' bin/korvalin "$LIBDIR/korvalin/libkorvalin.so" \
    "$LIBDIR/korvalin/libkorvalin_drawing.so" "$LIBDIR/korvalin/libkorvalin_pkcs11_card.so" \
    "$DOCDIR/LICENSE" "$DOCDIR/README.md" "$DOCDIR/copyright" "$DOCDIR/changelog.gz" \
    share/man/man1/korvalin.1.gz | sort)
  got=$(cd "$TREE" && find . -type f -o -type l | sed 's|^\./||' | sort)
  [ "$want" = "$got" ] || { diff <(echo "$want") <(echo "$got"); return 1; }
}

# Nothing names the source or build folder: no RPATH, no compiled-in path.
names_no_build_path() {
  local found
  found=$(grep -rlF -e "$BUILD" -e "$ROOT/" "$TREE" || true)
  [ -z "$found" ] || { echo "names a build path: $found"; return 1; }
  local f runpath
  for f in "$TREE"/bin/korvalin "$TREE/$LIBDIR"/korvalin/*.so; do
    runpath=$(readelf -d "$f" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
    case "$runpath" in
      '$ORIGIN' | '$ORIGIN/../'"$LIBDIR"/korvalin | '') ;;
      *) echo "$f: RUNPATH $runpath"; return 1 ;;
    esac
  done
}

# What runs with only the moved tree around: the libraries resolve, the version, a round trip.
runs_alone() {
  local k=$TREE/bin/korvalin out f
  for f in "$k" "$TREE/$LIBDIR"/korvalin/*.so; do
    out=$(ldd "$f") || return 1
    if grep -q 'not found' <<<"$out"; then echo "$f: $out"; return 1; fi
    if grep -qF -e "$BUILD" -e "$ROOT/" <<<"$out"; then echo "$f loads from the build: $out"; return 1; fi
  done
  [ "$("$k" --version)" = "korvalin $VERSION" ] || { echo "version: $("$k" --version)"; return 1; }
  printf 'Bonjour docteur,\nr\xc3\xa9sultats normaux.\n' >"$WORK/plain.txt"  # UTF-8, LF
  "$k" encrypt "$WORK/keys/" dupont "$WORK/plain.txt" -o "$WORK/encrypted.txt" \
    --to dr.martin@example.org --param ref=1 || return 1
  "$k" decrypt "$WORK/keys/" "$WORK/encrypted.txt" -o "$WORK/body.txt" --tail "$WORK/tail.txt" ||
    return 1
  cmp "$WORK/plain.txt" "$WORK/body.txt" || return 1
  [ "$(cat "$WORK/tail.txt")" = "#DESTBEGIN#dr.martin@example.org,,#DESTEND#ref=1" ] ||
    { echo "tail: $(cat "$WORK/tail.txt")"; return 1; }
}
export -f runs_alone
export TREE WORK LIBDIR VERSION BUILD ROOT

runs_with_build_hidden() {
  "$BUILD/tools/korvalin-make-keys" "$WORK/keys/" Master dupont --parents >/dev/null || return 1
  if unshare --mount true 2>/dev/null; then
    unshare --mount bash -c '
      mount --make-rprivate / && mount -t tmpfs none "$BUILD" && mount -t tmpfs none "$ROOT" &&
        [ -z "$(ls -A "$ROOT")" ] && runs_alone'
  else
    echo "install: no private mount namespace here: the build stays reachable during the run"
    runs_alone
  fi
}

# usage_error WHAT COMMAND...: exit status 2, and on stderr the usage (the test tools) or the
# pointer to the help that follows korvalin's one-line error.
usage_error() {
  local rc=0
  "$@" >"$WORK/usage.out" 2>"$WORK/usage.err" || rc=$?
  [ "$rc" -eq 2 ] || { echo "$*: exit $rc"; cat "$WORK/usage.err"; return 1; }
  grep -qE '^(Usage: |See "korvalin.* --help"\.$)' "$WORK/usage.err" || { echo "$*: no pointer to the help"; cat "$WORK/usage.err"; return 1; }
}

check "cmake --install puts the tree in an empty prefix" install_tree
check "the tree holds the command, the plug-in, its libraries and documents alone" \
  installs_what_users_need
check "nothing installed names the source or build folder" names_no_build_path
check "the moved tree's korvalin runs and round-trips a message with the build hidden" \
  runs_with_build_hidden
K=$TREE/bin/korvalin
check "korvalin with no subcommand is a usage error" usage_error "$K"
check "korvalin with an unknown option is a usage error" usage_error "$K" --no-such-option
check "korvalin encrypt with arguments missing is a usage error" usage_error "$K" encrypt
check "korvalin-make-keys with no argument is a usage error" usage_error "$BUILD/tools/korvalin-make-keys"
check "korvalin-hprim-packet with no argument is a usage error" \
  usage_error "$BUILD/tools/korvalin-hprim-packet"
check "korvalin-hprim-packet with a mode out of range is a usage error" \
  usage_error "$BUILD/tools/korvalin-hprim-packet" --mode 100 /dev/null
for b in "$BUILD"/bench/*/*_bench; do
  [ -x "$b" ] || continue
  check "$(basename "$b") with an unknown argument is a usage error" usage_error "$b" --no-such-option
done

checks_summary
