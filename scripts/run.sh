#!/usr/bin/env bash
# Installs everything, builds the program and runs it.
# With no DISPLAY, the program runs on a virtual desktop (Xvfb + openbox +
# xcompmgr) and a screenshot of that desktop is kept fresh in a file whose
# path is printed. Ctrl-C ends the program and the virtual desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C.UTF-8
scripts/setup.sh
BUILD_DIR=build-run TARGET=tavorine scripts/build.sh
BIN="$PWD/build-run/tavorine"

if [[ -n "${DISPLAY:-}" ]]; then
  exec "$BIN" "$@"
fi

pids=()
cleanup() {
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# A free display number.
d=50
while [[ -e /tmp/.X11-unix/X$d || -e /tmp/.X$d-lock ]]; do d=$((d+1)); done
export DISPLAY=:$d
Xvfb "$DISPLAY" -screen 0 1600x900x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 & pids+=($!)
xcompmgr >/dev/null 2>&1 & pids+=($!)
sleep 0.5
hsetroot -solid '#3a6ea5' >/dev/null 2>&1 || true

SHOT="$PWD/build-run/screen.png"
(
  while true; do
    import -window root "$SHOT.tmp.png" 2>/dev/null && mv -f "$SHOT.tmp.png" "$SHOT"
    sleep 2
  done
) & pids+=($!)
echo "Tavorine runs on the virtual display $DISPLAY."
echo "A screenshot of that desktop is refreshed every 2 s in: $SHOT"
echo "Press Ctrl-C to stop."

export NO_AT_BRIDGE=1
dbus-run-session -- "$BIN" "$@" &
pids+=($!)
wait "${pids[-1]}"
