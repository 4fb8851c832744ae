#!/usr/bin/env bash
# Installs the Debian packages the build, tests and benchmarks need, only when one
# is missing (the check is quick, so the common case runs no apt-get at all).
# OpenGL and EGL: the shape implementations draw with the system's OpenGL, and the
# drawing tests and the demo make a headless context through EGL on Mesa's drivers.
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
          libgtest-dev libgmock-dev libbenchmark-dev
          zlib1g-dev liblzma-dev libmeshoptimizer-dev
          libopengl-dev libgl-dev libegl-dev libegl-mesa0 libgl1-mesa-dri
          libeigen3-dev libembree-dev libfcl-dev libcgal-dev
          libglu1-mesa-dev)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
