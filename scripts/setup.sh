#!/usr/bin/env bash
# Installs everything the program and its tests need on a fresh Debian 12
# machine (system packages, then the npm packages of package-lock.json).
# Idempotent: a second run installs nothing new.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libxi-dev libxrandr-dev libxtst-dev
  libayatana-appindicator3-dev nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev libbrotli-dev libxcb-randr0-dev
  libevdev-dev libxkbcommon-dev x11-xkb-utils
  libgtest-dev libgmock-dev
  nodejs npm chromium
  fonts-noto-cjk lintian desktop-file-utils
  xvfb openbox xcompmgr dbus-x11 xdotool x11-utils hsetroot imagemagick xterm python3-dbus python3-gi
  weston xwayland
  webkit2gtk-driver minisign openssl
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm may come from elsewhere than Debian on some machines.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if ((${#missing[@]})); then
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [[ ! -d node_modules/three || ! -d node_modules/playwright-core || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi
