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
# Files that run side by side: one per two cores (at most four).
pairs=$(( $(nproc) / 2 )); (( pairs < 1 )) && pairs=1; (( pairs > 4 )) && pairs=4
if has_tests tests/browser; then
  # The page tests drive their own clocks and each file has its own browser and
  # server.
  run_suite "browser (tests/browser)" node --test --test-concurrency=$pairs tests/browser/
fi
if has_tests tests/e2e; then
  # Each end-to-end file starts its own display, session bus, home and program,
  # so they run side by side; the files that change the machine itself (mount
  # file systems, install the package) or start a Wayland session (which reads
  # the input devices) run after them, one at a time.
  alone=(tests/e2e/robustness.test.mjs tests/e2e/package.test.mjs tests/e2e/wayland.test.mjs)
  beside=()
  for f in tests/e2e/*.test.mjs; do [[ " ${alone[*]} " == *" $f "* ]] || beside+=("$f"); done
  # The time limit only ends a file that hangs: the release file builds the
  # whole program again, which takes over ten minutes on a small busy machine.
  run_suite "end-to-end side by side (tests/e2e)" node --test --test-concurrency=$pairs --test-timeout=1800000 "${beside[@]}"
  run_suite "end-to-end one at a time (tests/e2e)" node --test --test-concurrency=1 --test-timeout=1800000 "${alone[@]}"
fi
echo
if ((status == 0)); then echo "ALL TEST SUITES PASSED"; else echo "SOME TEST SUITES FAILED"; fi
exit $status
