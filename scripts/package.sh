#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes every package into dist/, each named with the project's version: the
# Debian package and the .tar.gz from the default build, the Windows .zip
# from the win32 and win64 builds, and SHA256SUMS over them. Builds that are
# up to date are not rebuilt.
# Usage: scripts/package.sh [-j JOBS] [linux]   (linux: no Windows .zip)
#   -j JOBS: build jobs (default: CMAKE_BUILD_PARALLEL_LEVEL, else one per
#            processor)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
if [ "${1:-}" = -j ]; then
  [ -n "${2:-}" ] || { echo "package.sh: -j needs a number of jobs" >&2; exit 2; }
  jobs=$2
  shift 2
elif [[ ${1:-} == -j?* ]]; then
  jobs=${1#-j}
  shift
fi
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "package.sh: -j $jobs is not a number of jobs" >&2; exit 2; }
want=${1:-all}

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs" >/dev/null
}

rm -rf dist build/packages
mkdir -p dist build/packages

build default
cpack --config build/default/CPackConfig.cmake -B "$PWD/build/packages/linux" >/dev/null
mv build/packages/linux/*.deb build/packages/linux/*.tar.gz dist/

if [ "$want" = all ]; then
  build win32
  build win64
  stage=$PWD/build/packages/windows-stage
  cmake --install build/win32 --prefix "$stage/x86" --component runtime --strip >/dev/null
  cmake --install build/win64 --prefix "$stage/x64" --component runtime --strip >/dev/null
  for component in header doc; do
    cmake --install build/win64 --prefix "$stage/common" --component "$component" >/dev/null
  done
  TARVEX_ZIP_STAGE=$stage cpack --config build/win64/package/WindowsZip.cmake \
    -B "$PWD/build/packages/windows" >/dev/null
  mv build/packages/windows/*.zip dist/
fi

(cd dist && sha256sum -- * >SHA256SUMS)
cat dist/SHA256SUMS
