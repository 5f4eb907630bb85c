#!/usr/bin/env bash
# Builds the program and the native tests into BUILD_DIR (default: build).
#   scripts/build.sh [extra cmake -D options]     (TARGET=tavorine builds only the program)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS" ${TARGET:+--target "$TARGET"}
