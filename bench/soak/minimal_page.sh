#!/usr/bin/env bash
# A minimal WebGL page in a plain WebKitGTK window, as a program for the soak
# (TAVORINE_BIN=bench/soak/minimal_page.sh bench/soak/run.sh): one canvas with a
# textured, multisampled draw on every second animation frame and a line of
# text moved above it, nothing of the program. Its window says "the minimal
# page's web process ended (...)" when its web process ends, and loads the
# page again. MINIMAL_QUERY changes the page (bench/present/page.html).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
exe="$root/build/bench/present_window"
src="$root/bench/present/present_window.c"
if [ ! -x "$exe" ] || [ "$src" -nt "$exe" ]; then
  mkdir -p "$(dirname "$exe")"
  # shellcheck disable=SC2046
  cc -O2 -Wall "$src" -o "$exe" $(pkg-config --cflags --libs webkit2gtk-4.1)
fi
query=${MINIMAL_QUERY:-ctx=webgl2&draw=tex&aa=1&every=2&overlay=1&zzz=1}
exec "$exe" "file://$root/bench/present/page.html?$query" 420 330 1
