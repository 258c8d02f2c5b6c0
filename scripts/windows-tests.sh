#!/usr/bin/env bash
# The Windows side of `make test`: the cross-built unit-test programs, then the Windows
# program's scenario checks (tests/scenarios/test_windows_*.py, under pytest), all under Wine
# in one prefix with one wineserver, stopped at the end however the run ends. Fails when any
# test fails. PYTHON: the Python that has pytest (default /usr/bin/python3, Debian's).
# Usage: scripts/windows-tests.sh WINDOWS_BUILD_DIR NATIVE_BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-windows}" && pwd)
native=${2:-}
. "$here/wine-env.sh"

seconds() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }'; }
started=$(date +%s.%N)
wine_start "$build"
echo "windows-tests: Wine prefix $WINEPREFIX ready after $(seconds "$started") s"

# The unit-test programs through ctest, which lists and runs each test under Wine (the
# build's cross-compiling emulator) in this prefix, and counts them as on Linux.
logs=$build/wine-test-logs
rm -rf "$logs" && mkdir -p "$logs"
grep -q '^QV7_WINE:FILEPATH=/' "$build/CMakeCache.txt" 2>/dev/null ||
  { echo "windows-tests: $build was configured without Wine: configure it again" >&2; exit 1; }
failed=0 failing=()
status=0
ctest --test-dir "$build" -L unit -j "$(nproc)" --output-on-failure \
  --output-junit "$logs/unit.xml" >"$logs/ctest.log" 2>&1 || status=$?
# A suite's totals, from the JUnit report ctest (or pytest) writes: total REPORT ATTRIBUTE.
total() {
  head -c 4096 "$1" 2>/dev/null | tr '\n\t' '  ' | grep -o '<testsuite [^>]*>' |
    sed -n "s/.* $2=\"\([0-9]*\)\".*/\1/p" | head -1 || true
}
ran=$(total "$logs/unit.xml" tests) skipped=$(total "$logs/unit.xml" skipped)
failedTests=$(total "$logs/unit.xml" failures)
ran=${ran:-0} skipped=${skipped:-0} failedTests=${failedTests:-0}
echo "windows-tests: unit programs: $ran tests, $skipped skipped, $failedTests failed, exit $status"
sed -n '/^The following tests did not run:/,/^$/s/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/    \1/p' \
  "$logs/ctest.log"
if [ "$status" -ne 0 ] || [ "$ran" -eq 0 ]; then
  failed=$((failed + 1)) failing+=("unit programs")
  [ "$failedTests" -gt 0 ] || failedTests=1
  grep -a -B2 -A12 'Failure$\|\*\*\*Failed\|\*\*\*Timeout' "$logs/ctest.log" | head -120 >&2 ||
    tail -40 "$logs/ctest.log" >&2
fi
# Console output needs a console: Wine gives a console program one when it runs in a
# terminal, so the console test runs once more in a pseudo-terminal, where it must not skip.
t0=$(date +%s.%N)
console=$logs/console.xml
status=0
timeout 300 script -qec "wine \"$build/text_tests.exe\" \"--gtest_filter=TextOutput.AConsole*\" \
  --gtest_output=xml:\"Z:$console\"" "$logs/console.tty" </dev/null >/dev/null || status=$?
if [ "$status" -eq 0 ] && grep -Eq 'name="AConsoleShows[A-Za-z]*" [^>]*status="run" result="completed"' \
     "$console" 2>/dev/null && ! grep -q '<failure\|<skipped' "$console"; then
  ran=$((ran + 1))
  echo "windows-tests: console output in a terminal: passed in $(seconds "$t0") s"
else
  failed=$((failed + 1)) failing+=("console") failedTests=$((failedTests + 1)) ran=$((ran + 1))
  echo "windows-tests: console output in a terminal failed (exit $status; $console, $logs/console.tty)" >&2
  grep -a -A8 '<failure' "$console" >&2 || true
fi
echo "windows-tests: unit tests under Wine: $ran run, $skipped of them skipped, in $(seconds "$started") s"

# The scenario checks, sharing this prefix and server (QV7_WINE_READY).
smoke=0
scenarios=$logs/scenarios.xml
(cd "$here/.." && PYTHONDONTWRITEBYTECODE=1 "${PYTHON:-/usr/bin/python3}" -m pytest \
  -c tests/scenarios/pytest.ini tests/scenarios/test_windows_*.py --junitxml "$scenarios" \
  --windows-build "$build" ${native:+--native-build "$native"}) || smoke=$?
checks=$(total "$scenarios" tests) checksSkipped=$(total "$scenarios" skipped)
checksFailed=$(total "$scenarios" failures) checksErrors=$(total "$scenarios" errors)
checks=${checks:-0} checksSkipped=${checksSkipped:-0}
checksFailed=$((${checksFailed:-0} + ${checksErrors:-0}))
# Nothing run, or a run that failed without saying what in its report, is a failure too.
if { [ "$smoke" -ne 0 ] && [ "$checksFailed" -eq 0 ]; } || [ "$checks" -eq 0 ]; then
  checksFailed=$((checksFailed + 1)) checks=$((checks + 1))
  [ "$smoke" -ne 0 ] || smoke=1
fi

# The unit tests' tally, with the scenario checks.
passed=$((ran - skipped - failedTests + checks - checksSkipped - checksFailed))
failedTests=$((failedTests + checksFailed))
skipped=$((skipped + checksSkipped))
if [ "$failed" -gt 0 ] || [ "$smoke" -ne 0 ]; then
  [ "$failed" -eq 0 ] || echo "windows-tests: failing under Wine: ${failing[*]} (logs in $logs)" >&2
  [ "$smoke" -eq 0 ] || echo "windows-tests: the scenario checks of the Windows program failed" >&2
  echo "windows-tests: failed after $(seconds "$started") s"
  echo "wine: $passed passed, $failedTests failed, $skipped skipped"
  exit 1
fi
echo "windows-tests: passed in $(seconds "$started") s"
echo "wine: $passed passed, $failedTests failed, $skipped skipped"
