#!/usr/bin/env bash
# Every running-cost figure of the program, before and after the performance
# work, measured in one run on a private virtual desktop (see bench/run.mjs).
#   bench/run.sh                 builds both programs if needed, then measures
#   BEFORE_REV=<commit>          the build to compare against (default: the last commit before the work)
#   REPEATS, SETTLE_S, WINDOW_S, KEYS, SKINS   see bench/run.mjs
# Writes the raw figures to build/bench/results.json and the table to bench/RESULTS.md.
set -euo pipefail
cd "$(dirname "$0")/.."
BEFORE_REV=${BEFORE_REV:-b30f1ab}
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-3}
before_root="$BUILD_DIR/bench-before-$BEFORE_REV"

# The program as it is now.
BUILD_DIR="$BUILD_DIR" JOBS="$JOBS" TARGET=tavorine scripts/build.sh

# The program as it was: the commit's own tree, built on its own.
if [ ! -x "$before_root/build/tavorine" ]; then
  rm -rf "$before_root"
  mkdir -p "$before_root/src"
  git archive "$BEFORE_REV" | tar -x -C "$before_root/src"
  ln -s "$PWD/node_modules" "$before_root/src/node_modules"
  (cd "$before_root/src" && BUILD_DIR=../build JOBS="$JOBS" TARGET=tavorine scripts/build.sh)
fi

echo "load before the run: $(uptime)"
BENCH_VARIANTS="before=$before_root/build/tavorine,after=$BUILD_DIR/tavorine" \
  LC_ALL=C.UTF-8 node bench/run.mjs
