#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what the build and the tests need on Debian 12, if it is missing.
# Usage: scripts/setup.sh [demo|linux|all]   (demo: only what the module and
# the tool need to build; all adds the Windows cross build)
set -euo pipefail

want=${1:-all}
demo_packages=(build-essential cmake libcli11-dev nlohmann-json3-dev libasio-dev libpugixml-dev
               libssl-dev libmosquitto-dev pkg-config)
packages=(build-essential cmake libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
          clang libclang-rt-14-dev binutils clang-format
          nlohmann-json3-dev libasio-dev libpugixml-dev libssl-dev  # JSON, sockets, XML, TLS
          dpkg-dev file lintian man-db pkg-config unzip  # packages, man page and their tests
          acl util-linux  # setfacl and setpriv: the settings tests as other users
          ser2net  # a serial device server the network line tests go through
          socat  # the raw relay net_line_bench measures ser2net against
          onvif-tools libonvif-dev iproute2  # ONVIF clients, and the namespaces their tests use
          systemd  # systemd-analyze: the service units' verify and exposure tests
          libmosquitto-dev mosquitto mosquitto-clients openssl  # MQTT: library, broker, a test CA
          curl  # HTTP Digest from a client nobody here wrote
          chromium)  # the browser panel's tests, headless
if [ "$want" = demo ]; then
  packages=("${demo_packages[@]}")
elif [ "$want" = all ]; then
  # lld-14: links the test host built in the Microsoft C++ ABI.
  # python3: plays the host on a COM port's pseudo-terminal under Wine.
  packages+=(mingw-w64 wine wine64 wine32:i386 lld-14 python3)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Debian's Node.js and npm for the npm ONVIF client, unless a Node.js that
# carries its own npm is installed.
if [ "$want" != demo ]; then
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi

# The npm clients (ONVIF, MQTT, and puppeteer-core for the panel's browser
# tests), at the versions their lock files pin, into the tests' folders
# (npm ci leaves each as its lock says).
npm_clients() {
  [ "$want" = demo ] && return 0
  local root dir
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/tools"
  for dir in "$root/onvif/clients" "$root/mqtt/clients" "$root/panel"; do
    if [ ! -f "$dir/node_modules/.package-lock.json" ] ||
       [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    fi
  done
}

if [ ${#missing[@]} -eq 0 ]; then
  npm_clients
  exit 0
fi

needs_i386=false
for p in "${missing[@]}"; do [[ $p == *:i386 ]] && needs_i386=true; done

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  $needs_i386 && echo "  dpkg --add-architecture i386" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
if $needs_i386 && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
npm_clients
