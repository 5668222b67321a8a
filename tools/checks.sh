# Sourced by the check scripts: counted checks and the closing "N passed, N failed" line.
#   CHECK_NAME=windows; source tools/checks.sh; check "what" command args...; checks_summary
PASSED=0
FAILED=0

# check WHAT COMMAND...: runs the command; a failure is counted and named. With CHECK_ANNOUNCE
# set, each check is named before it runs.
check() {
  local what=$1; shift
  [ -z "${CHECK_ANNOUNCE:-}" ] || echo "$CHECK_NAME: $what"
  if "$@"; then
    PASSED=$((PASSED + 1))
  else
    FAILED=$((FAILED + 1))
    echo "$CHECK_NAME: FAILED: $what"
  fi
}

# checks_summary prints the counts and succeeds only when nothing failed.
checks_summary() {
  echo "$PASSED passed, $FAILED failed"
  [ "$FAILED" -eq 0 ]
}
