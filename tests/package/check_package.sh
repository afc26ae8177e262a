#!/usr/bin/env bash
# Builds the Debian package of a build tree and checks it against the install tree:
#   check_package.sh BUILD_DIR
# - cpack -G DEB makes exactly one .deb, named quiltshroud_<version>_<arch>.deb;
# - its file list is the tools in usr/bin and their manual pages in usr/share/man/man1,
#   with nothing else; its control fields name the package, section and dependencies;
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
expected=(bin/QSH-386 bin/QSH-86 share/man/man1/QSH-386.1 share/man/man1/QSH-86.1)
if [[ -f $build/src/cpukind/cmake_install.cmake ]]; then
  expected+=(bin/CPUKIND share/man/man1/CPUKIND.1)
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
    ./usr/share/man/man1/QSH-86.1) [[ $perms == l* ]] || fail "$path is not a link" ;;
    ./usr/share/man/man1/*) [[ $perms == -rw-r--r-- ]] || fail "$path has mode $perms" ;;
  esac
done <"$work/contents"
grep -q '\./usr/share/man/man1/QSH-86\.1 -> QSH-386\.1$' "$work/contents" ||
  fail "QSH-86.1 does not link to QSH-386.1"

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
dpkg-deb -x "$deb" "$work/root"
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
  for page in "$work"/inst/share/man/man1/*.1; do
    if ! out=$(MANWIDTH=80 man -l "$page" 2>"$work/man.err") || [[ -s $work/man.err ]]; then
      fail "man -l $(basename "$page"): $(cat "$work/man.err")"
    elif [[ $out != *"EXIT STATUS"* ]]; then
      fail "man -l $(basename "$page") shows no EXIT STATUS section"
    fi
    name=$(basename "$page" .1)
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
