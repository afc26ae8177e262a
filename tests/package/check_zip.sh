#!/usr/bin/env bash
# Builds the Windows ZIP of a Windows build tree and checks it:
#   check_zip.sh BUILD_DIR WINE_RUN...
# - cpack -G ZIP makes exactly one QuiltShroud-<version>-<win64|win32>.zip with one folder
#   holding the three programs, the README and the manual pages as text, and nothing else;
# - the texts have CR LF line ends and no terminal escapes or overstriking;
# - the programs import no DLL beyond those of Windows itself;
# - the packaged programs run under Wine: a round trip through both builds, and CPUKIND.
set -euo pipefail

if [[ $# -lt 2 || ! -f $1/CMakeCache.txt ]]; then
  echo "usage: $0 BUILD_DIR WINE_RUN [ARGS...] (a configured and built Windows tree)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
wine_run=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

(cd "$work" && cpack -G ZIP --config "$build/CPackConfig.cmake" >/dev/null)
zips=("$work"/QuiltShroud-*-win*.zip)
if [[ ${#zips[@]} -ne 1 || ! -f ${zips[0]} ]]; then
  fail "expected one ZIP, found: ${zips[*]}"
  exit 1
fi
zip=${zips[0]}
top=$(basename "$zip" .zip)
[[ $top =~ ^QuiltShroud-[0-9]+\.[0-9]+\.[0-9]+-win(64|32)$ ]] || fail "ZIP name $top"

listed=$(cmake -E tar tf "$zip" | sort)
expected=$(for f in CPUKIND.exe CPUKIND.txt QSH-386.exe QSH-386.txt QSH-86.exe QSH-86.txt \
                    README.md; do echo "$top/$f"; done | sort)
[[ $listed == "$expected" ]] || fail "ZIP contents:"$'\n'"$listed"$'\n'"expected:"$'\n'"$expected"

(cd "$work" && cmake -E tar xf "$zip")
dir=$work/$top
for text in "$dir"/*.txt "$dir"/README.md; do
  name=$(basename "$text")
  [[ -s $text ]] || fail "$name is empty"
  if grep -q $'[^\r]$' "$text"; then fail "$name has a line without CR LF"; fi
  if LC_ALL=C grep -q $'[\x08\x1b]' "$text"; then fail "$name holds escapes or backspaces"; fi
done
grep -q "QSH-386, QSH-86" "$dir/QSH-386.txt" || fail "QSH-386.txt is not the manual page"

objdump=$(grep -o '^CMAKE_OBJDUMP:FILEPATH=.*' "$build/CMakeCache.txt" | cut -d= -f2)
for exe in "$dir"/*.exe; do
  dlls=$("$objdump" -p "$exe" | awk '/DLL Name/ {print tolower($3)}' | sort -u | tr '\n' ' ')
  for dll in $dlls; do
    case $dll in
      kernel32.dll | msvcrt.dll | shell32.dll | advapi32.dll) ;;
      *) fail "$(basename "$exe") needs $dll" ;;
    esac
  done
done

run() { "${wine_run[@]}" "$@"; }
cd "$work"
printf 'packaged plain text\r\n' > plain.txt
run "$dir/QSH-386.exe" E key plain.txt c.qsx >/dev/null || fail "QSH-386.exe E"
run "$dir/QSH-86.exe" D key c.qsx back.txt >/dev/null || fail "QSH-86.exe D"
cmp -s plain.txt back.txt || fail "round trip through the packaged programs"
run "$dir/CPUKIND.exe" | grep -q "CPU type is:" || fail "CPUKIND.exe"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "ZIP $top: contents, texts, DLLs and programs as expected"
