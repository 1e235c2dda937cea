#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The build installed into a temporary prefix, and used from there as a user
# and a host developer use it.
# Usage: install_test.sh STEP BUILD_DIR SOURCE_DIR ROOT [CMAKE_ARGUMENT...]
#   install   cmake --install BUILD_DIR into ROOT (made afresh)
#   layout    the installed files are exactly those a user should get
#   package   find_package(Tarvex) rules, and examples/ built as a separate
#             project against ROOT and run
#   pkgconfig tarvex.pc's flags compile the header; its module is the module
#   tool      the installed tool finds the installed module by its own place,
#             and reads its version
set -euo pipefail
step=$1 build=$2 source=$3 root=$4
shift 4
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
fail() { echo "$*" >&2; exit 1; }

case $step in
install)
  rm -rf "$root"
  cmake --install "$build" --prefix "$root" >/dev/null
  ;;
layout)
  want="bin/tarvex
include/tarvex/tarvex.h
include/tarvex/tarvex_codes.h
lib/cmake/Tarvex/TarvexConfig.cmake
lib/cmake/Tarvex/TarvexConfigVersion.cmake
lib/tarvex/Tarvex.so
share/bash-completion/completions/tarvex
share/doc/tarvex/LICENSE
share/doc/tarvex/README.md
share/doc/tarvex/changelog.gz
share/doc/tarvex/copyright
$(cd "$source" && git ls-files examples | sed 's|^|share/doc/tarvex/|')
$(cd "$source" && git ls-files 'docs/*.md' 'docs/*.png' | sed 's|^|share/doc/tarvex/|')
$(cd "$source" && git ls-files 'packaging/systemd/*.in' |
  sed -E 's|^packaging/systemd/(.*)\.in$|lib/systemd/system/\1|')
share/man/man1/tarvex.1.gz
share/pkgconfig/tarvex.pc"
  have=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
  diff <(echo "$want" | sort) <(echo "$have") >&2 || fail "installed files differ (< wanted, > installed)"
  [ "$(stat -c %a "$root/bin/tarvex")" = 755 ] || fail "bin/tarvex is not 0755"
  [ "$(stat -c %a "$root/lib/tarvex/Tarvex.so")" = 644 ] || fail "Tarvex.so is not 0644"
  zcat "$root/share/man/man1/tarvex.1.gz" | grep -q "^\.TH TARVEX 1 .*tarvex $version" ||
    fail "the installed man page is not tarvex(1) of $version"
  ;;
package)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cmake -S "$(dirname "$0")/package_probe" -B "$work/probe" -DCMAKE_PREFIX_PATH="$root" \
    -DEXPECT_VERSION="$version" -DEXPECT_MODULE="$root/lib/tarvex/Tarvex.so" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; fail "the CMake package probe failed"; }
  cmake -S "$source/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$root" "$@" \
    >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "examples/ does not configure on its own"; }
  cmake --build "$work/example" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; fail "examples/ does not build on its own"; }
  # Run from elsewhere, with no argument: it loads the module that the
  # package named at configure time.
  for example in example_host example_host_c; do
    out=$(cd "$work" && "$work/example/$example" 2>&1) || fail "$example failed: $out"
    grep -qE '(^| )EB( [0-9A-F]{2}){6}( |$)' <<<"$out" || fail "$example showed no frame: $out"
  done
  ;;
pkgconfig)
  export PKG_CONFIG_PATH="$root/share/pkgconfig"
  [ "$(pkg-config --modversion tarvex)" = "$version" ] || fail "pkg-config: wrong version"
  module=$(pkg-config --variable=module tarvex)
  [ "$(realpath "$module")" = "$(realpath "$root/lib/tarvex/Tarvex.so")" ] ||
    fail "pkg-config: module is $module"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  printf '#include <tarvex/tarvex.h>\nint main() { return sizeof(ComParam) > 0 ? 0 : 1; }\n' \
    >"$work/host.cpp"
  # shellcheck disable=SC2046
  c++ $(pkg-config --cflags tarvex) -c "$work/host.cpp" -o "$work/host.o" ||
    fail "the header does not compile with pkg-config's flags"
  ;;
tool)
  # From an unrelated folder: the installed tool takes the installed module,
  # by its own place alone, and reads the module file's version.
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  out=$(cd "$work" && "$root/bin/tarvex" info) || fail "installed tarvex info failed: $out"
  grep -qxE "module +$root/lib/tarvex/Tarvex\.so" <<<"$out" ||
    fail "installed tarvex info did not load the installed module: $out"
  grep -qxE "version +$version" <<<"$out" || fail "module version is not $version: $out"
  # The same module without its version note still loads; its version is
  # then unknown, not guessed from elsewhere.
  mkdir -p "$work/bare"
  objcopy --remove-section .note.tarvex.version "$root/lib/tarvex/Tarvex.so" "$work/bare/Tarvex.so"
  out=$(cd "$work" && "$root/bin/tarvex" info --module "$work/bare/Tarvex.so") ||
    fail "tarvex info of a module without a version note failed: $out"
  grep -qxE "version +unknown" <<<"$out" || fail "a module without a note: $out"
  # A copy of the tool with no module near it looks nowhere else (no build
  # tree), and says where it looked.
  mkdir -p "$work/bin"
  cp "$root/bin/tarvex" "$work/bin/"
  status=0
  out=$(cd "$work" && "$work/bin/tarvex" info 2>&1) || status=$?
  [ "$status" = 1 ] || fail "tarvex without a module: status $status, want 1: $out"
  tried=$(grep -cE "^  $work/(bin|lib/tarvex)/Tarvex\.so: " <<<"$out")
  [ "$tried" = 2 ] && [ "$(grep -c '^  /' <<<"$out")" = 2 ] ||
    fail "tarvex without a module should try exactly its two places: $out"
  ;;
*) fail "unknown step $step" ;;
esac
