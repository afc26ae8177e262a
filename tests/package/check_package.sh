#!/usr/bin/env bash
# Builds the Debian package of a build tree and checks it against the install tree:
#   check_package.sh BUILD_DIR
# - cpack -G DEB makes exactly one .deb, named quiltshroud_<version>_<arch>.deb;
# - its file list is the tools in usr/bin, their manual pages compressed in usr/share/man/man1
#   and the README, the format description, the copyright file and the changelog in
#   usr/share/doc/quiltshroud, with nothing else; its control fields name the package,
#   section and dependencies; the copyright file holds LICENSE, the changelog's last entry is
#   this version, and every compressed file is gzip -9n (no name, no time);
# - lintian, where installed, reports no error and no warning;
# - cmake --install BUILD_DIR --prefix DIR installs the same files;
# - the packaged tools run: a round trip through both builds, and CPUKIND;
# - each installed manual page renders without warnings (when man is present), and renders
#   its Linux sections: the Linux behaviour and errno table, nothing said for Windows alone.
# Exits 77 when dpkg-deb or cpack is missing, which ctest reports as skipped.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/manual_terms.sh"

if [[ $# -ne 1 || ! -f $1/CMakeCache.txt ]]; then
  echo "usage: $0 BUILD_DIR (a configured and built tree)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
for tool in cpack dpkg-deb; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool not found"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# What this build must install: CPUKIND only where it is built (x86).
doc=share/doc/quiltshroud
expected=(bin/QSH-386 bin/QSH-86 share/man/man1/QSH-386.1.gz share/man/man1/QSH-86.1.gz
          "$doc/README.md" "$doc/FORMAT.md" "$doc/copyright" "$doc/changelog.gz")
if [[ -f $build/src/cpukind/cmake_install.cmake ]]; then
  expected+=(bin/CPUKIND share/man/man1/CPUKIND.1.gz)
fi
expected_list=$(printf '%s\n' "${expected[@]}" | sort)
# Every directory on the way to an expected file, and no other.
expected_dirs=$(for f in "${expected[@]}"; do
  d=$(dirname "$f")
  while [[ $d != . ]]; do
    echo "$d"
    d=$(dirname "$d")
  done
done | sort -u)

# --- The package ---------------------------------------------------------------------------
if ! (cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack -G DEB failed" >&2
  exit 1
fi
mapfile -t debs < <(find "$work/out" -maxdepth 1 -name '*.deb')
if [[ ${#debs[@]} -ne 1 ]]; then
  echo "FAIL: expected one .deb, found ${#debs[@]}" >&2
  exit 1
fi
deb=${debs[0]}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ $(basename "$deb") =~ ^quiltshroud_${version//./\\.}_[a-z0-9]+\.deb$ ]] ||
  fail "package file name $(basename "$deb") is not quiltshroud_${version}_<arch>.deb"

# dpkg-deb -c: permissions, owner, size, date, time, path [-> target]. Paths start with "./".
dpkg-deb -c "$deb" >"$work/contents"
deb_files=$(awk '$1 !~ /^d/ { sub(/^\.\/usr\//, "", $6); print $6 }' "$work/contents" | sort)
deb_dirs=$(awk '$1 ~ /^d/ { p = $6; sub(/^\.\/(usr\/)?/, "", p); sub(/\/$/, "", p);
                            if (p != "") print p }' "$work/contents" | sort)
[[ $deb_files == "$expected_list" ]] ||
  fail "package files differ from the expected ones:
$(diff <(echo "$expected_list") <(echo "$deb_files") || true)"
[[ $deb_dirs == "$expected_dirs" ]] ||
  fail "package directories differ from the expected ones:
$(diff <(echo "$expected_dirs") <(echo "$deb_dirs") || true)"
if awk '$6 !~ /^\.\/usr\// && $6 != "./"' "$work/contents" | grep -q .; then
  fail "package holds files outside /usr"
fi
while read -r perms _ _ _ _ path _; do
  [[ $perms == d* ]] && continue
  case $path in
    ./usr/bin/*) [[ $perms == -rwxr-xr-x ]] || fail "$path has mode $perms" ;;
    ./usr/share/man/man1/QSH-86.1.gz) [[ $perms == l* ]] || fail "$path is not a link" ;;
    ./usr/share/*) [[ $perms == -rw-r--r-- ]] || fail "$path has mode $perms" ;;
  esac
done <"$work/contents"
grep -q '\./usr/share/man/man1/QSH-86\.1\.gz -> QSH-386\.1\.gz$' "$work/contents" ||
  fail "QSH-86.1.gz does not link to QSH-386.1.gz"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == quiltshroud ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', not $version"
[[ $(field Section) == utils ]] || fail "Section is '$(field Section)'"
[[ $(field Maintainer) =~ \<[^@\>]+@[^\>]+\>$ ]] ||
  fail "Maintainer '$(field Maintainer)' has no address"
for lib in libc6 libstdc++6 libgcc-s1; do
  [[ $(field Depends) == *"$lib"* ]] || fail "Depends '$(field Depends)' lacks $lib"
done
[[ -n $(field Description) ]] || fail "no Description"

dpkg-deb -x "$deb" "$work/root"
# gzip -9n: the header's flags byte (no stored name) and time field are zero.
while read -r gz; do
  gzip -t "$gz" 2>/dev/null || fail "${gz#"$work/root"} is no gzip file"
  [[ $(od -An -tx1 -j3 -N5 "$gz" | tr -d ' \n') == 0000000000 ]] ||
    fail "${gz#"$work/root"} keeps a name or a time: not compressed with gzip -9n"
done < <(find "$work/root" -name '*.gz' -type f)
sed -n '/^Permission is hereby/,$p' "$manual_source_dir/LICENSE" >"$work/license"
[[ -s $work/license ]] || fail "LICENSE holds no licence text"
sed -n '/^License: Expat$/,$ { /^License:/d; s/^ \.$//; s/^ //; p }' \
  "$work/root/usr/$doc/copyright" >"$work/copyright-license"
cmp -s "$work/license" "$work/copyright-license" || fail "the copyright file does not hold LICENSE"
grep -q '^Copyright: 2026 the Quilt-Shroud Project$' "$work/root/usr/$doc/copyright" ||
  fail "the copyright file names no copyright holder"
latest=$(zcat "$work/root/usr/$doc/changelog.gz" | head -1)
[[ $latest == "quiltshroud ($version) "* ]] ||
  fail "the changelog's last entry is '$latest', not version $version"

if command -v lintian >/dev/null; then
  # Errors and warnings fail; what lintian only notes (I, P) is shown.
  lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 ||
    fail "lintian reports errors or warnings:
$(cat "$work/lintian")"
  grep -v 'running with root privileges' "$work/lintian" || true
else
  echo "note: lintian not found; the package was not linted"
fi

# --- The install tree ----------------------------------------------------------------------
cmake --install "$build" --prefix "$work/inst" >"$work/install.log" 2>&1 || {
  cat "$work/install.log" >&2
  fail "cmake --install failed"
}
installed=$(cd "$work/inst" && find . ! -type d | sed 's|^\./||' | sort)
[[ $installed == "$expected_list" ]] ||
  fail "cmake --install files differ from the expected ones:
$(diff <(echo "$expected_list") <(echo "$installed") || true)"

# --- The packaged tools run ----------------------------------------------------------------
bin=$work/root/usr/bin
mkdir "$work/run"
head -c 100000 /dev/urandom >"$work/run/report.txt"
(
  cd "$work/run"
  "$bin/QSH-386" E Package_Test_Key report.txt >/dev/null
  "$bin/QSH-86" D Package_Test_Key report.QSX copy.txt >/dev/null
) || fail "round trip with the packaged tools exited with $?"
cmp -s "$work/run/report.txt" "$work/run/copy.txt" ||
  fail "the packaged tools did not restore the file"
[[ $(stat -c %s "$work/run/report.QSX" 2>/dev/null) == 100024 ]] ||
  fail "the cipher file of 100000 bytes is not 100024 bytes long"
if [[ -x $bin/CPUKIND ]]; then
  # Read to the end: a reader that quits early breaks CPUKIND's pipe under pipefail.
  "$bin/CPUKIND" | grep '^CPU type is: ' >/dev/null || fail "CPUKIND printed no processor type"
fi

# --- The manual pages render ---------------------------------------------------------------
if command -v man >/dev/null; then
  for page in "$work"/inst/share/man/man1/*.1.gz; do
    if ! out=$(MANWIDTH=80 man -l "$page" 2>"$work/man.err") || [[ -s $work/man.err ]]; then
      fail "man -l $(basename "$page"): $(cat "$work/man.err")"
    elif [[ $out != *"EXIT STATUS"* ]]; then
      fail "man -l $(basename "$page") shows no EXIT STATUS section"
    fi
    name=$(basename "$page" .1.gz)
    if [[ $name == QSH-386 || $name == CPUKIND ]]; then
      printf '%s\n' "$out" >"$work/$name.man"
      check_manual linux "$name" "$work/$name.man"
    fi
  done
else
  echo "note: man not found; the pages were not rendered"
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed for $(basename "$deb")" >&2
  exit 1
fi
echo "OK: $(basename "$deb") holds ${#expected[@]} files; the install tree matches; the tools run"
