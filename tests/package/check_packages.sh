#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Tests of the packages in DIST as a user gets them, not of the build tree:
# the Debian package's file list and metadata, its files unpacked into a
# temporary root and run from there, lintian; the .tar.gz unpacked and run;
# the Windows .zip unpacked and both of its tool-and-module folders run
# under Wine. Every failure is listed; the status is 1 if there was one.
# Usage: tests/package/check_packages.sh DIST [linux]   (linux: no .zip)
set -uo pipefail
dist=$(realpath "$1")  # before the cd: DIST may be relative to the caller's folder
cd "$(dirname "$0")/../.."
want=${2:-all}
version=$(sed -nE 's/^project\(Tarvex VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
year=$(sed -nE 's/^set\(TARVEX_COPYRIGHT_YEAR ([0-9]+)\)/\1/p' CMakeLists.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=()
fail() { failures+=("$*"); }
# Checks go in named groups; the last line counts the groups that passed.
passed=0 failed=0 group_start=0 group_name=
group() {
  end_group
  group_name=$1 group_start=${#failures[@]}
}
end_group() {
  [ -n "$group_name" ] || return 0
  if [ ${#failures[@]} -gt "$group_start" ]; then failed=$((failed + 1)); else passed=$((passed + 1)); fi
  group_name=
}
# The value of "NAME  VALUE" in tarvex info's output.
info_field() { sed -nE "s/^$1 +//p" | sed -E 's/ +$//'; }

deb=$dist/tarvex_${version}_amd64.deb
tgz=$dist/tarvex-${version}-linux-x86_64.tar.gz
zip=$dist/tarvex-${version}-windows.zip
group files
for file in "$deb" "$tgz" $([ "$want" = all ] && echo "$zip"); do
  [ -f "$file" ] || fail "missing package $(basename "$file")"
done
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match dist/"

# --- Debian package: its files, modes and metadata.
group deb-contents
deb_files="./
./etc/
./etc/tarvex/
./etc/tarvex/credentials/ mode drwx------
./etc/tarvex/serve.ini 644
./usr/
./usr/bin/
./usr/bin/tarvex 755
./usr/include/
./usr/include/tarvex/
./usr/include/tarvex/tarvex.h 644
./usr/include/tarvex/tarvex_codes.h 644
./usr/lib/
./usr/lib/cmake/
./usr/lib/cmake/Tarvex/
./usr/lib/cmake/Tarvex/TarvexConfig.cmake 644
./usr/lib/cmake/Tarvex/TarvexConfigVersion.cmake 644
./usr/lib/tarvex/
./usr/lib/tarvex/Tarvex.so 644
./usr/share/
./usr/share/bash-completion/
./usr/share/bash-completion/completions/
./usr/share/bash-completion/completions/tarvex 644
./usr/share/doc/
./usr/share/doc/tarvex/
./usr/share/doc/tarvex/README.md 644
./usr/share/doc/tarvex/changelog.gz 644
./usr/share/doc/tarvex/copyright 644
./usr/share/doc/tarvex/examples/
$(git ls-files examples | sed -E 's|^examples/(.*)|./usr/share/doc/tarvex/examples/\1 644|' | LC_ALL=C sort)
./usr/share/doc/tarvex/docs/
$(git ls-files 'docs/*.md' 'docs/*.png' | sed -E 's|^docs/(.*)|./usr/share/doc/tarvex/docs/\1 644|' | LC_ALL=C sort)
./usr/share/man/
./usr/share/man/man1/
./usr/share/man/man1/tarvex.1.gz 644
./usr/share/pkgconfig/
./usr/share/pkgconfig/tarvex.pc 644
./usr/share/lintian/
./usr/share/lintian/overrides/
./usr/share/lintian/overrides/tarvex 644
./usr/lib/systemd/
./usr/lib/systemd/system/
./usr/lib/systemd/system/tarvex-serve.service 644
./usr/lib/systemd/system/tarvex-serve@.service 644"
# Lines the package may carry besides those (glob patterns, one a line):
# parts that come with a feature of their own add theirs here.
deb_may_carry=''
# Directories as drwxr-xr-x, files with the mode given; all root's.
listed=$(dpkg-deb -c "$deb" | awk '{
  mode = $1; owner = $2; path = $6
  if (owner != "root/root") print path " owned by " owner
  else if (mode ~ /^d/) print (mode == "drwxr-xr-x" ? path : path " mode " mode)
  else print path " " (mode == "-rwxr-xr-x" ? 755 : mode == "-rw-r--r--" ? 644 : mode)
}')
may_carry() {
  local pattern
  while IFS= read -r pattern; do
    [ -n "$pattern" ] || continue
    # shellcheck disable=SC2053  # the pattern is a glob on purpose
    [[ $1 == $pattern ]] && return 0
  done <<<"$deb_may_carry"
  return 1
}
required=$(while IFS= read -r line; do may_carry "$line" || echo "$line"; done <<<"$listed")
if [ "$(LC_ALL=C sort <<<"$required")" != "$(LC_ALL=C sort <<<"$deb_files")" ]; then
  fail "dpkg-deb -c differs (< wanted, > in the package):
$(diff <(LC_ALL=C sort <<<"$deb_files") <(LC_ALL=C sort <<<"$required") | grep '^[<>]')"
fi
# The copyright file in Debian's machine-readable format, naming the licence
# and the system's copy of its text; no second copy of the text.
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/tarvex/copyright)
head -n1 <<<"$copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "deb: the copyright file is not in the machine-readable format"
grep -qx 'License: Apache-2.0' <<<"$copyright" || fail "deb: the copyright file names no Apache-2.0"
grep -qx "Copyright: $year The Tarvex authors" <<<"$copyright" ||
  fail "deb: the copyright file names no 'The Tarvex authors'"
grep -qF '/usr/share/common-licenses/Apache-2.0' <<<"$copyright" ||
  fail "deb: the copyright file does not point at the system's licence text"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tarvex ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', want $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
# What the binaries need, computed: the C runtime, libstdc++, the XML
# parser of the tool's ONVIF service, the MQTT client library and the TLS
# of the browser panel, nothing else.
depends=$(field Depends | tr ',' '\n' | sed -E 's/^ *//; s/ .*//' | sort | tr '\n' ' ')
[ "$depends" = "libc6 libgcc-s1 libmosquitto1 libpugixml1v5 libssl3 libstdc++6 " ] || fail "Depends on: $depends"
dpkg-deb -f "$deb" | grep -qi '^License' && fail "the control file names a licence"

# --- Debian package unpacked into a root of its own, run from there: the
# tool finds its module by the installed layout alone.
group deb-unpacked
root=$work/deb-root
dpkg-deb -x "$deb" "$root"
run_installed() {  # run_installed TOOL ARGS...: from an empty folder, a bare environment
  local run=$work/run.$RANDOM
  mkdir -p "$run"
  (cd "$run" && env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 "$@" 2>&1)
}
check_unpacked() {  # check_unpacked WHAT TOOL MODULE JSON_DOC
  local out
  if ! out=$(run_installed "$2" info); then
    fail "$1: tarvex info failed: $out"
    return
  fi
  [ "$(info_field module <<<"$out")" = "$3" ] ||
    fail "$1: tarvex info loaded '$(info_field module <<<"$out")', want $3"
  grep -q "Tarvex protocol(9600bps)" <<<"$out" || fail "$1: tarvex info shows no name: $out"
  [ "$(info_field version <<<"$out")" = "$version" ] ||
    fail "$1: module version '$(info_field version <<<"$out")', want $version"
  [ "$(run_installed "$2" --version)" = "tarvex $version" ] ||
    fail "$1: tarvex --version gives '$(run_installed "$2" --version)'"
  # --help names the JSON document where this package put it.
  local doc
  doc=$(run_installed "$2" --help | sed -n '/records are described in/{n;s/^ *//p}')
  [ "$doc" = "$4" ] && [ -f "$doc" ] || fail "$1: tarvex --help names '$doc', want $4 (a file)"
  doc=$(run_installed "$2" serve --help | sed -n '/the service are described in$/{n;s/^ *//p}')
  [ "$doc" = "${4%/*}/serve.md" ] && [ -f "$doc" ] ||
    fail "$1: tarvex serve --help names '$doc', want ${4%/*}/serve.md (a file)"
  out=$(run_installed "$2" demo) || fail "$1: tarvex demo failed: $out"
  grep -qF "> 162 (tour stopped), driver released" <<<"$out" || fail "$1: demo did not finish"
}
check_unpacked "deb" "$root/usr/bin/tarvex" "$root/usr/lib/tarvex/Tarvex.so" \
  "$root/usr/share/doc/tarvex/docs/json.md"
[ "$(zcat "$root/usr/share/man/man1/tarvex.1.gz" | sed -n 's/^\.TH TARVEX 1 .*"tarvex \([^"]*\)".*/\1/p')" = \
  "$version" ] || fail "deb: the man page is not tarvex(1) of $version"

# --- the service as installed: the example configuration is a conffile, the
# shipped example and the units are the repository's, and the units as
# installed pass the units' own test (verify, exposure, options).
group deb-service
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles)" = /etc/tarvex/serve.ini ] ||
  fail "deb: /etc/tarvex/serve.ini is not the one conffile"
cmp -s "$root/etc/tarvex/serve.ini" packaging/serve.ini ||
  fail "deb: /etc/tarvex/serve.ini is not packaging/serve.ini"
units=$root/usr/lib/systemd/system
for unit in tarvex-serve.service tarvex-serve@.service; do
  grep -q "^ExecStart=/usr/bin/tarvex " "$units/$unit" || fail "deb: $unit does not run /usr/bin/tarvex"
done
# The installed units name /usr/bin/tarvex; the test runs them against the
# unpacked tool, as the template's placeholder.
for unit in tarvex-serve.service tarvex-serve@.service; do
  sed 's#/usr/bin/tarvex#@TARVEX_BIN_PATH@/tarvex#' "$units/$unit" > "$work/$unit.in"
done
out=$(env TARVEX_MODULE="$root/usr/lib/tarvex/Tarvex.so" bash tests/serve/unit_test.sh   "$work/tarvex-serve.service.in" "$work/tarvex-serve@.service.in" "$root/usr/bin/tarvex" 2>&1)
case $? in
  0 | 77) ;;
  *) fail "deb: the installed units: $out" ;;
esac

# --- lintian: no error and no warning.
group lintian
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1)
grep -qE '^[EW]: ' <<<"$lintian_out" && fail "lintian: $(grep -E '^[EW]: ' <<<"$lintian_out")"
echo "lintian:"
grep -E '^[EWI]: ' <<<"$lintian_out" | sed 's/^/  /'

# --- the .tar.gz: one folder that works wherever it is unpacked.
group tar.gz
mkdir -p "$work/tgz"
tar -xzf "$tgz" -C "$work/tgz"
top=$work/tgz/tarvex-${version}-linux-x86_64
[ -d "$top" ] || fail "tar.gz: no folder tarvex-${version}-linux-x86_64"
check_unpacked "tar.gz" "$top/bin/tarvex" "$top/lib/tarvex/Tarvex.so" \
  "$top/share/doc/tarvex/docs/json.md"
cmp -s "$top/include/tarvex/tarvex.h" include/tarvex/tarvex.h || fail "tar.gz: header differs"
cmp -s "$top/share/doc/tarvex/LICENSE" LICENSE || fail "tar.gz: share/doc/tarvex/LICENSE is not LICENSE"

# --- the Windows .zip, under Wine: each folder's tarvex.exe loads the DLL
# beside it; the DLL's version resource says the project's version.
if [ "$want" = all ]; then
  group zip-contents
  zip_top=tarvex-$version-windows
  zip_files=$( (
    git ls-files 'docs/*.md' 'docs/*.png'
    printf '%s\n' LICENSE README.md README.txt include/tarvex/tarvex.h include/tarvex/tarvex_codes.h \
      cmake/TarvexConfig.cmake cmake/TarvexConfigVersion.cmake \
      x64/Tarvex.dll x64/tarvex.exe x86/Tarvex.dll x86/tarvex.exe
    git ls-files examples
  ) | sed "s|^|$zip_top/|" | sort)
  listed=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
  [ "$listed" = "$zip_files" ] || fail "zip holds (< wanted, > in the zip):
$(diff <(echo "$zip_files") <(echo "$listed") | grep '^[<>]')"
  unzip -q "$zip" -d "$work/zip"
  # The Windows README as Windows text: the same lines, each ended by CR LF.
  readme=$work/zip/$zip_top/README.txt
  cmp -s <(sed 's/$/\r/' packaging/windows/README.txt) "$readme" ||
    fail "zip: README.txt is not packaging/windows/README.txt with CR LF"
  cmp -s "$work/zip/$zip_top/LICENSE" LICENSE || fail "zip: LICENSE differs"
  wine_run=("$PWD/cmake/wine-run.sh" "${WINEPREFIX:-$PWD/build/wineprefix}")
  for arch in x86 x64; do
    group "zip-$arch"
    folder=$work/zip/tarvex-$version-windows/$arch
    out=$(cd "$work" && "${wine_run[@]}" "$folder/tarvex.exe" info 2>&1) ||
      { fail "zip $arch: tarvex.exe info failed: $out"; continue; }
    module=$(info_field module <<<"$out" | tr -d '\r')
    want_module="Z:${folder//\//\\}\\Tarvex.dll"
    [ "${module,,}" = "${want_module,,}" ] || fail "zip $arch: loaded '$module', want $want_module"
    [ "$(info_field version <<<"$out" | tr -d '\r')" = "$version.0" ] ||
      fail "zip $arch: DLL version '$(info_field version <<<"$out")', want $version.0"
    out=$(cd "$work" && "${wine_run[@]}" "$folder/tarvex.exe" send --channel 5 --address 0x17 1 16 2>&1) ||
      fail "zip $arch: tarvex.exe send failed: $out"
    grep -q "EB 17 80 04 31 31 FD" <<<"$out" || fail "zip $arch: send showed no frame: $out"
    doc=$(cd "$work" && "${wine_run[@]}" "$folder/tarvex.exe" --help 2>&1 | tr -d '\r' |
      sed -n '/records are described in/{n;s/^ *//p}')
    want_doc="Z:${work//\//\\}\\zip\\tarvex-$version-windows\\docs\\json.md"
    [ "${doc,,}" = "${want_doc,,}" ] || fail "zip $arch: tarvex.exe --help names '$doc', want $want_doc"
    # Both version resources carry the copyright line (as UTF-16 text).
    for file in Tarvex.dll tarvex.exe; do
      LC_ALL=C grep -qaP "$(printf 'Copyright %s The Tarvex authors' "$year" | sed 's/./&\\x00/g')" \
        "$folder/$file" || fail "zip $arch: $file's version resource has no copyright line"
    done
    # The fixed part of the version resource, read from the bytes: the
    # signature FEEF04BD, the structure version, then FileVersion (MS, LS).
    offset=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$folder/Tarvex.dll" | head -n1 | cut -d: -f1)
    words=$(od -An -tx4 -j $((${offset:-0} + 8)) -N 8 "$folder/Tarvex.dll" | xargs)
    IFS=. read -r major minor patch <<<"$version"
    printf -v want_words '%04x%04x %04x%04x' "$major" "$minor" "$patch" 0
    [ -n "$offset" ] && [ "$words" = "$want_words" ] ||
      fail "zip $arch: VS_FIXEDFILEINFO FileVersion words '$words', want '$want_words'"
  done
  # A Windows host developer's build: the examples, C++ and C, against the
  # unpacked .zip's CMake package with the MinGW toolchain, each bitness
  # given its own module, run under Wine.
  for arch in x86 x64; do
    group "zip-$arch-examples"
    [ $arch = x86 ] && triple=i686-w64-mingw32 || triple=x86_64-w64-mingw32
    build=$work/examples-$arch
    # The toolchain searches packages below its system root only: a cross
    # build names the package's folder, as README.txt says.
    if ! log=$(cmake -S "$work/zip/$zip_top/examples" -B "$build" \
      -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$triple.cmake" \
      -DTarvex_DIR="$work/zip/$zip_top/cmake" 2>&1) ||
      ! log=$(cmake --build "$build" 2>&1); then
      fail "zip $arch: examples/ does not build against the .zip: $log"
      continue
    fi
    grep -rqs "$zip_top/$arch/Tarvex.dll" "$build/CMakeFiles" ||
      fail "zip $arch: the CMake package did not give $arch/Tarvex.dll"
    for example in example_host example_host_c; do
      out=$(cmake -DPROGRAM="$build/$example.exe" "-DRUNNER=${wine_run[0]}|${wine_run[1]}" \
        -DSYSTEM=win32 -DWORKDIR="$work/run-$arch-$example" \
        -P tests/examples/check_example_host.cmake 2>&1) ||
        fail "zip $arch: $example built against the .zip: $out"
    done
  done
fi

end_group
[ ${#failures[@]} -eq 0 ] || printf 'FAIL: %s\n' "${failures[@]}" >&2
echo "packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
