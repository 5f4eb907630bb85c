#!/usr/bin/env bash
# The soak benchmark (bench/soak/run.mjs): K programs typed on for M minutes,
# counting how often the pet page's web process dies.
#   bench/soak/run.sh                         3 programs, 40 minutes
#   K=2 M=3 CPUS=0-3 bench/soak/run.sh        knobs by environment ...
#   bench/soak/run.sh --k=2 --m=3 --cpus=0-3  ... or by flag; --help lists them
# Builds build/tavorine first when TAVORINE_BIN names no other program
# (NO_BUILD=1 skips that); under CPUS the build runs on those CPUs only.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ -z "${TAVORINE_BIN:-}" ] && [ "${NO_BUILD:-0}" != 1 ]; then
  if [ -n "${CPUS:-}" ]; then
    jobs=$(taskset -c "$CPUS" nproc)
    JOBS=${JOBS:-$jobs} TARGET=tavorine taskset -c "$CPUS" scripts/build.sh
  else
    JOBS=${JOBS:-3} TARGET=tavorine scripts/build.sh
  fi
fi

LC_ALL=C.UTF-8 exec node bench/soak/run.mjs "$@"
