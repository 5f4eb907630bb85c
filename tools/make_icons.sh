#!/usr/bin/env bash
# Renders the bundle icons in icons/ from the logo badge of the pages
# (frontend-dist/src/assets/tavo-logo.svg): the PNGs the Linux install uses
# (32, 128 and 256 px), a Windows .ico and a macOS .icns. The results are
# committed; run this again only when the logo changes.
# Needs: librsvg2-bin (rsvg-convert), imagemagick (convert), icnsutils (png2icns).
set -euo pipefail
cd "$(dirname "$0")/.."
src=frontend-dist/src/assets/tavo-logo.svg
out=icons
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
for s in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w "$s" -h "$s" "$src" -o "$tmp/$s.png"
done
cp "$tmp/32.png" "$out/32x32.png"
cp "$tmp/128.png" "$out/128x128.png"
cp "$tmp/256.png" "$out/128x128@2x.png"
convert "$tmp"/{16,24,32,48,64,256}.png "$out/icon.ico"
png2icns "$out/icon.icns" "$tmp"/{16,32,128,256,512}.png >/dev/null
