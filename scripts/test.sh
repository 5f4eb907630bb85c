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

# End-to-end files, `concurrency` at a time. The software renderer the pages
# draw with can crash the pages' web process on its compositing thread (rarely;
# the program loads the page again, but the test's WebDriver session ends with
# it). A file whose every failure comes after such a crash, as the harness
# records it, runs once more; any other failure stands.
e2e_files() {
  local concurrency=$1; shift
  local out crashes rc failed crashed
  out=$(mktemp) crashes=$(mktemp)
  TAVORINE_E2E_CRASHES=$crashes node --test --test-concurrency="$concurrency" --test-timeout=1800000 "$@" 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  if ((rc != 0)) && [[ -s $crashes ]]; then
    failed=$(grep -oE "location: '[^']*\.test\.mjs" "$out" | sed "s/^location: '//" | sort -u)
    crashed=$(sort -u "$crashes")
    if [[ -n $failed ]] && [[ -z $(comm -23 <(echo "$failed") <(echo "$crashed")) ]]; then
      echo "# the pages' web process crashed under these files; they run once more:"
      echo "$failed" | sed 's/^/#   /'
      mapfile -t again <<<"$failed"
      node --test --test-concurrency="$concurrency" --test-timeout=1800000 "${again[@]}"
      rc=$?
    fi
  fi
  rm -f "$out" "$crashes"
  return "$rc"
}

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
  run_suite "end-to-end side by side (tests/e2e)" e2e_files "$pairs" "${beside[@]}"
  run_suite "end-to-end one at a time (tests/e2e)" e2e_files 1 "${alone[@]}"
fi
echo
if ((status == 0)); then echo "ALL TEST SUITES PASSED"; else echo "SOME TEST SUITES FAILED"; fi
exit $status
