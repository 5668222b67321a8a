#!/usr/bin/env bash
# Reproducible packages: two clones of a commit, in folders of different paths, each make
# the Debian package and the Windows zip with `./dev package`; every file inside the two .deb
# (data and control) and the two zips must be the same, byte for byte, and so must the archives
# themselves. A file that differs is named. The packages of the first clone then meet every check
# of tools/check_package.sh, once (with this tree's clean Debian root). Closes with "N passed,
# N failed"; exits non-zero on any failure.
#   tools/check_reproducible.sh [COMMIT]    default: the last commit (HEAD)
# Both clones take the LZO that the Windows build of this tree made (build-windows/lzo, built by
# tools/windows.sh from Debian's source package) rather than fetching and building it twice: it
# is an input of the build, as the system's libraries are, not something the build makes.
# Uncommitted changes of this tree take no part: the clones hold the commit.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
COMMIT=$(git -C "$ROOT" rev-parse --verify "${1:-HEAD}^{commit}")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

CHECK_NAME=reproducible
CHECK_ANNOUNCE=1
# shellcheck source=tools/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# The two clones differ in their path and its length, which would show in any path a build
# leaves in what it makes.
FIRST=$WORK/a
SECOND=$WORK/second-clone/of/korvalin

# make_packages DIR: a clone of HEAD at DIR and its packages, unpacked into DIR.out/.
make_packages() {
  local dir=$1
  git clone -q --no-hardlinks "$ROOT" "$dir" || return 1
  git -C "$dir" checkout -q "$COMMIT" || return 1
  if [ -f "$ROOT/build-windows/lzo/lib/liblzo2.a" ]; then
    mkdir -p "$dir/build-windows" && cp -a "$ROOT/build-windows/lzo" "$dir/build-windows/"
  fi
  # The source date is the clone's own last commit, as ./dev package finds it.
  (cd "$dir" && env -u SOURCE_DATE_EPOCH ./dev package --unchecked) >"$dir.log" 2>&1 ||
    { tail -n 40 "$dir.log"; return 1; }
  local out=$dir.out dist=$dir/build-package/dist
  mkdir -p "$out/deb" "$out/control" "$out/zip"
  dpkg-deb -x "$dist"/*.deb "$out/deb" && dpkg-deb -e "$dist"/*.deb "$out/control" &&
    (cd "$out/zip" && cmake -E tar xf "$dist"/*.zip) || return 1
}

# same_files WHAT: the files of WHAT in both clones' packages, compared; each one that differs, or
# that one side lacks, is named.
same_files() {
  local a=$FIRST.out/$1 b=$SECOND.out/$1 differ=0 f
  local files
  files=$( (cd "$a" && find . -type f; cd "$b" && find . -type f) | sort -u)
  [ -n "$files" ] || { echo "no files in $1"; return 1; }
  while IFS= read -r f; do
    if [ ! -f "$a/$f" ] || [ ! -f "$b/$f" ]; then
      echo "$1: ${f#./} is in one package only"; differ=1
    elif ! cmp -s "$a/$f" "$b/$f"; then
      echo "$1: ${f#./} differs ($(cmp "$a/$f" "$b/$f" 2>&1 | sed -n '1s/.* differ: //p'))"; differ=1
    fi
  done <<<"$files"
  echo "$1: $(wc -l <<<"$files") files compared"
  [ "$differ" -eq 0 ]
}

same_archives() {
  local f name differ=0
  for f in "$FIRST"/build-package/dist/*; do
    name=$(basename "$f")
    cmp -s "$f" "$SECOND/build-package/dist/$name" || { echo "$name differs"; differ=1; }
  done
  [ "$differ" -eq 0 ]
}

# package_checks: tools/check_package.sh on the first clone's packages, its lines indented.
package_checks() {
  local rc=0
  bash "$ROOT/tools/check_package.sh" "$FIRST/build-package/dist" >"$WORK/package-checks.log" 2>&1 || rc=$?
  sed 's/^/  /' "$WORK/package-checks.log"
  return "$rc"
}

if check "the first clone makes its packages" make_packages "$FIRST" &&
   check "the second clone, in a folder of another path, makes its packages" make_packages "$SECOND"; then
  check "the Debian packages hold the same files" same_files deb
  check "the Debian packages have the same control files" same_files control
  check "the Windows zips hold the same files" same_files zip
  check "the .deb and the zip are the same files" same_archives
  check "the first clone's packages pass every package check" package_checks
fi
checks_summary
