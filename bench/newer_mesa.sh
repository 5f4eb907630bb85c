#!/usr/bin/env bash
# A second Mesa beside the system's, for measuring the program on both at once
# without touching the system's GL: the packages of Debian 12's backports
# (Mesa 25.0.7 and the libdrm it needs) are downloaded and unpacked into a
# folder of their own, and the environment that makes a program load them is
# printed, one VAR=VALUE a line.
#
#   bench/newer_mesa.sh              unpack into build/mesa-bpo (once) and print the environment
#   MESA_PREFIX=DIR bench/newer_mesa.sh
#
# Needs the bookworm-backports suite in the apt sources (as for installing it;
# README, "Without a GPU") and `apt-get update` run since. Nothing is installed.
#
#   eval "$(bench/newer_mesa.sh | sed 's/^/export /')"             this shell
#   PROG_ENV="$(bench/newer_mesa.sh | tr '\n' ' ')" bench/soak/run.sh   a soak
#   BENCH_ENV_mesa25="$(bench/newer_mesa.sh | tr '\n' ' ')"            bench/run.mjs
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${MESA_PREFIX:-$PWD/build/mesa-bpo}
suite=${MESA_SUITE:-bookworm-backports}
packages=(mesa-libgallium libegl-mesa0 libgbm1 libgl1-mesa-dri libglx-mesa0 libdrm2 libdrm-common)
lib=usr/lib/x86_64-linux-gnu

if [ ! -f "$prefix/.unpacked" ]; then
  for p in "${packages[@]}"; do
    if ! apt-cache madison "$p" | grep -q "$suite"; then
      echo "newer_mesa: $p is not offered by $suite; add the suite to the apt sources and run apt-get update" >&2
      exit 1
    fi
  done
  rm -rf "$prefix"
  mkdir -p "$prefix/debs"
  (cd "$prefix/debs" && apt-get download -q "${packages[@]/%//$suite}" >&2)
  for deb in "$prefix"/debs/*.deb; do dpkg-deb -x "$deb" "$prefix"; done
  dpkg-deb -f "$prefix"/debs/libgl1-mesa-dri_*.deb Version > "$prefix/.unpacked"
fi

# GLVND finds the EGL and GLX vendor libraries by name on the library path; the
# DRI driver and GBM backend folders are named outright.
cat <<EOF
LD_LIBRARY_PATH=$prefix/$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
LIBGL_DRIVERS_PATH=$prefix/$lib/dri
GBM_BACKENDS_PATH=$prefix/$lib/gbm
__EGL_VENDOR_LIBRARY_FILENAMES=$prefix/usr/share/glvnd/egl_vendor.d/50_mesa.json
EOF
