# The tally of a Wine test's checks: each one named, every failure said, the
# test failing at the end when any did.

passed=0 failed=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name"; fi
}
report_checks() {
  echo "$passed passed, $failed failed"
  test "$failed" -eq 0
}
