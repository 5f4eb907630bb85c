#!/usr/bin/env bash
# Installs everything, builds, and runs every test suite in order: native
# (ctest), node (tests/web), browser (tests/browser), end-to-end (tests/e2e,
# the real program under its own Xvfb). Each suite prints its runner's
# summary; the command fails if any suite failed.
set -uo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C.UTF-8
scripts/setup.sh || exit 1
export TAVORINE_BUILD_DIR="$PWD/build"
BUILD_DIR=build scripts/build.sh || exit 1

status=0
run_suite() {
  local name=$1; shift
  echo
  echo "==== $name ===="
  local start=$SECONDS
  if "$@"; then echo "==== $name: passed ($((SECONDS - start)) s) ===="; else echo "==== $name: FAILED ($((SECONDS - start)) s) ===="; status=1; fi
}
has_tests() { compgen -G "$1/*.test.mjs" >/dev/null; }

run_suite "native (ctest)" bash -c 'cd build && ctest --output-on-failure -j4 --timeout 300'
if has_tests tests/web; then run_suite "node (tests/web)" node --test tests/web/; fi
if has_tests tests/browser; then
  # The page tests drive their own clocks and each file has its own browser and
  # server, so files can run side by side: one per two cores, at most three.
  browser_files=$(( $(nproc) / 2 )); (( browser_files < 1 )) && browser_files=1; (( browser_files > 3 )) && browser_files=3
  run_suite "browser (tests/browser)" node --test --test-concurrency=$browser_files tests/browser/
fi
if has_tests tests/e2e; then
  run_suite "end-to-end (tests/e2e)" node --test --test-concurrency=1 --test-timeout=600000 tests/e2e/
fi
echo
if ((status == 0)); then echo "ALL TEST SUITES PASSED"; else echo "SOME TEST SUITES FAILED"; fi
exit $status
