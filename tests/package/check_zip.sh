#!/usr/bin/env bash
# Builds the Windows ZIP of a Windows build tree and checks it:
#   check_zip.sh BUILD_DIR WINE_RUN...
# - cpack -G ZIP makes exactly one QuiltShroud-<version>-<win64|win32>.zip with one folder
#   holding the three programs, the README for Windows, the manual pages and the format
#   description as text, and nothing else, as the README lists them;
# - the texts are plain ASCII (Notepad and type in a code page 437 console show the same) with
#   CR LF line ends and lines that fit an 80-column console, break no line at a hyphen, and
#   point to nothing a Windows user does not have: no source or build tree, no Unix path;
# - the command lines are right for their shell: %errorlevel% in cmd.exe, $LASTEXITCODE and
#   .\ before a program of the current folder in PowerShell;
# - every message of the tools stands whole in the manual text;
# - the manual texts are the pages' Windows sections: they tell the Windows behaviour and
#   list the Win32 error table, and say nothing that holds on Linux alone; the same pages
#   rendered for Linux still say their Linux part;
# - the README names this build's version, start value and contact addresses;
# - the programs import no DLL beyond those of Windows itself;
# - the packaged programs run under Wine: a round trip through both builds, and CPUKIND.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/manual_terms.sh"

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
expected=$(for f in CPUKIND.exe CPUKIND.txt FORMAT.txt QSH-386.exe QSH-386.txt QSH-86.exe \
                    QSH-86.txt README.txt; do echo "$top/$f"; done | sort)
[[ $listed == "$expected" ]] || fail "ZIP contents:"$'\n'"$listed"$'\n'"expected:"$'\n'"$expected"

(cd "$work" && cmake -E tar xf "$zip")
dir=$work/$top
for text in "$dir"/*.txt; do
  name=$(basename "$text")
  [[ -s $text ]] || fail "$name is empty"
  # Printable ASCII, and CR only before LF, LF only after CR, the last line ended too.
  bad=$(perl -0777 -ne 'print "$-[0]\n" if /[^\x20-\x7e\r\n]|\r(?!\n)|(?<!\r)\n|[^\n]\z/' "$text")
  [[ -z $bad ]] || fail "$name has a byte at offset $bad that is no printable ASCII or CR LF"
  # An 80-column console wraps nothing.
  long=$(awk '{ sub(/\r$/, "") } length > 79 { print FNR; exit }' "$text")
  [[ -z $long ]] || fail "$name line $long is longer than 79 characters"
  check_hyphen_breaks "$name" "$text"
  # The user has the ZIP alone: no file of our sources or builds, no path of a Unix system.
  while read -r paragraph; do
    fail "$name points to what a Windows user does not have: $paragraph"
  done < <(perl -0777 -ne 'for (split /\r\n\s*\r\n/) { s/\s+/ /g;
                     print "$_\n" if m{\.md\b|\b(src|docs|tests|bench|cmake|scripts)/|\bbuild[-/]
                                      |source\ tree|build\ tree|(^|[\s(])\./\w|~/
                                      |/(usr|home|etc|tmp|dev|proc)/}x }' "$text")
  # cmd.exe reads %errorlevel%; PowerShell reads $LASTEXITCODE and runs a program of the
  # current folder only as .\NAME.
  while read -r line; do
    fail "$name gives a PowerShell line cmd.exe's form: $line"
  done < <(tr -d '\r' <"$text" | grep -E '^\s*PS [A-Za-z]:[^>]*> ' |
             grep -E '%errorlevel%|> *(QSH-386|QSH-86|CPUKIND)\b' || true)
  while read -r line; do
    fail "$name gives a cmd.exe line PowerShell's form: $line"
  done < <(tr -d '\r' <"$text" | grep -E '^\s*[A-Za-z]:\\[^>]*> ' | grep -F '$LASTEXITCODE' || true)
done
cmp -s "$dir/QSH-386.txt" "$dir/QSH-86.txt" || fail "QSH-86.txt is not the page of QSH-386.txt"
check_manual windows QSH-386 "$dir/QSH-386.txt"
check_manual windows CPUKIND "$dir/CPUKIND.txt"
# One source: the pages rendered without the register are still the Linux ones.
groff=$(sed -n 's/^QSH_GROFF:FILEPATH=//p' "$build/CMakeCache.txt")
for page in QSH-386 CPUKIND; do
  "$groff" -t -man -Tutf8 -P-cbou "$manual_source_dir/docs/man/$page.1" >"$work/$page.linux"
  check_manual linux "$page" "$work/$page.linux"
done

# The README: what the folder holds, as the ZIP holds it, and this build's values.
readme=$dir/README.txt
held=$(sed -n 's/^  \([A-Za-z0-9-]*\.\(exe\|txt\)\)  .*/\1/p' "$readme" | tr -d '\r' |
         sed "s|^|$top/|" | sort)
[[ $held == "$expected" ]] || fail "README.txt lists as the folder's files:"$'\n'"$held"
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
for value in "QuiltShroud-${version}-${top##*-}" "$(cache QSH_START_HALF)" \
             "$(cache QSH_CONTACT_1)" "$(cache QSH_CONTACT_2)"; do
  grep -qF -- "$value" "$readme" || fail "README.txt does not name $value"
done
if grep -q '@[A-Z_0-9]*@' "$readme"; then fail "README.txt keeps a placeholder"; fi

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
run "$dir/CPUKIND.exe" | grep "CPU type is:" >/dev/null || fail "CPUKIND.exe"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "ZIP $top: contents, texts, DLLs and programs as expected"
