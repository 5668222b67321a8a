#!/usr/bin/env bash
# Fuzzing the decoders with libFuzzer (clang-14, ASan + UBSan).
#   tools/fuzz.sh [seconds]     build build-fuzz/, then run every target for that long (default 60),
#                               as many at once as there are cores; logs in build-fuzz/logs/
#   tools/fuzz.sh --regression  build, then run every target once over its committed corpus only
#   tools/fuzz.sh --seed        rewrite the committed seeds that the library makes (fuzz/corpus/)
#   tools/fuzz.sh --regression --i386
#                               the regression run of targets built for i386 Linux, into
#                               build-fuzz32/ (cmake/linux-i386.cmake; the i386 packages of
#                               ./dev's sanitize32 stage must be there)
# Exits non-zero when a target finds a crash, a hang, a leak or a sanitizer report; the input is
# kept in build-fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build-fuzz
CMAKE_EXTRA=()
if [ "${2:-}" = --i386 ]; then
  [ "$1" = --regression ] || { echo "fuzz: --i386 is for --regression only"; exit 2; }
  BUILD=$ROOT/build-fuzz32
  CMAKE_EXTRA=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/linux-i386.cmake")
fi
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# The library folders it builds need LZO, ICU's headers, p11-kit's and OpenSSL's.
PACKAGES=(clang-14 libclang-rt-14-dev cmake ninja-build pkg-config liblzo2-dev libcli11-dev
          libicu-dev libp11-kit-dev libssl-dev)

# shellcheck source=tools/packages.sh
. "$ROOT/tools/packages.sh"
deps() { install_packages fuzz "${PACKAGES[@]}"; }

build() {
  cmake -S "$ROOT/fuzz" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 "${CMAKE_EXTRA[@]}" >/dev/null
  cmake --build "$BUILD" -j "$JOBS" >"$BUILD/build.log" 2>&1 || { tail -40 "$BUILD/build.log"; exit 1; }
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# summary TARGET LOG: executions, coverage and the outcome from libFuzzer's last lines.
summary() {
  local t=$1 log=$2 rc=$3
  local last execs cov ft
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  execs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$last")
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  local findings
  findings=$(find "$BUILD/artifacts/$t" -type f 2>/dev/null | wc -l)
  local outcome="findings 0"
  [ "$rc" -eq 0 ] && [ "$findings" -eq 0 ] ||
    outcome="findings $findings (exit $rc, see $log and $BUILD/artifacts/$t/)"
  printf '%-22s execs %-12s cov %-6s ft %-6s %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$outcome"
  [ "$rc" -eq 0 ] && [ "$findings" -eq 0 ]
}

# run_one TARGET SECONDS: one timed run over a working copy of the corpus.
run_one() {
  local t=$1 seconds=$2
  local work=$BUILD/corpus/$t art=$BUILD/artifacts/$t/ log=$BUILD/logs/$t.log
  mkdir -p "$work" "$art" "$BUILD/logs"
  cp -n "$ROOT/fuzz/corpus/$t/"* "$work/" 2>/dev/null || true
  local rc=0
  # Fork mode goes on after a finding (kept in the artifacts folder) until the time is up.
  "$BUILD/$t" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -artifact_prefix="$art" \
    "$work" "$ROOT/fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
  summary "$t" "$log" "$rc"
}
export -f run_one summary
export BUILD ROOT

mode=${1:-60}
case "$mode" in
  --seed | --regression) ;;
  *) [[ "$mode" =~ ^[0-9]+$ ]] || { sed -n '2,8p' "$0"; exit 2; } ;;
esac
deps
mkdir -p "$BUILD"
build
mapfile -t TARGETS <"$BUILD/targets.txt"

case "$mode" in
  --seed)
    "$BUILD/make_corpus" "$ROOT/fuzz/corpus"
    mkdir -p "$ROOT/fuzz/corpus/mime_unpack"
    cp "$ROOT"/tests/mail/data/*.eml "$ROOT/fuzz/corpus/mime_unpack/"
    ;;
  --regression)
    failed=0
    for t in "${TARGETS[@]}"; do
      log=$BUILD/logs/$t.regression.log
      mkdir -p "$BUILD/logs"
      if "$BUILD/$t" -runs=0 -timeout=10 "$ROOT/fuzz/corpus/$t" >"$log" 2>&1; then
        echo "fuzz regression $t: $(ls "$ROOT/fuzz/corpus/$t" | wc -l) inputs ok"
      else
        echo "fuzz regression $t: FAILED"; tail -30 "$log"; failed=$((failed + 1))
      fi
    done
    echo "fuzz: $(( ${#TARGETS[@]} - failed )) passed, $failed failed"
    [ "$failed" -eq 0 ]
    ;;
  *)
    echo "fuzz: ${#TARGETS[@]} targets, ${mode}s each, $JOBS at once"
    rm -rf "$BUILD/artifacts.previous"; [ -d "$BUILD/artifacts" ] && mv "$BUILD/artifacts" "$BUILD/artifacts.previous"
    if printf '%s\n' "${TARGETS[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_one "$1" "$2"' _ {} "$mode"; then
      echo "fuzz: ${#TARGETS[@]} targets ran ${mode}s each with no finding"
    else
      echo "fuzz: findings kept in $BUILD/artifacts/"; exit 1
    fi
    ;;
esac
