#!/usr/bin/env bash
# Builds the DOS ZIP of a DOS build tree and checks it:
#   check_dos_zip.sh BUILD_DIR
# - cpack makes exactly one QuiltShroud-<version>-dos.zip holding, at its top, the three
#   programs (the very files of the build), README.TXT and FORMAT.TXT, and nothing else, as
#   the README lists them; every name is a DOS name: 8.3, upper case;
# - the texts are code page 437 with CR LF line ends and lines that fit an 80-column console:
#   no control byte, no UTF-8 left, and read back from code page 437 they are their sources
#   (the README with this build's values, the format description with its e acute);
# - the conversion stops the build at a character code page 437 does not have, and writes
#   one it has as its byte;
# - the texts point to nothing a DOS user does not have: no source or build tree, no Unix
#   path.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/manual_terms.sh"

if [[ $# -ne 1 || ! -f $1/CMakeCache.txt ]]; then
  echo "usage: $0 BUILD_DIR (a configured and built DOS tree)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
source_dir=$manual_source_dir

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

(cd "$work" && cpack --config "$build/CPackConfig.cmake" >/dev/null)
zips=("$work"/QuiltShroud-*-dos.zip)
if [[ ${#zips[@]} -ne 1 || ! -f ${zips[0]} ]]; then
  fail "expected one ZIP, found: ${zips[*]}"
  exit 1
fi
zip=${zips[0]}
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
[[ $(basename "$zip") == "QuiltShroud-$version-dos.zip" ]] || fail "ZIP name $(basename "$zip")"

listed=$(cmake -E tar tf "$zip" | sort)
expected=$(printf '%s\n' CPUKIND.EXE FORMAT.TXT QSH-386.EXE QSH-86.EXE README.TXT | sort)
[[ $listed == "$expected" ]] || fail "ZIP contents:"$'\n'"$listed"$'\n'"expected:"$'\n'"$expected"
while read -r name; do
  [[ $name =~ ^[A-Z0-9_-]{1,8}(\.[A-Z0-9_~-]{1,3})?$ ]] || fail "$name is no 8.3 DOS name"
done <<< "$listed"

dir=$work/zip
mkdir "$dir"
(cd "$dir" && cmake -E tar xf "$zip")
for exe in QSH-386.EXE QSH-86.EXE CPUKIND.EXE; do
  cmp -s "$build/$exe" "$dir/$exe" || fail "$exe in the ZIP is not the one built"
done

# A text read back from code page 437, with LF line ends.
from_cp437() { iconv -f CP437 -t UTF-8 "$1" | tr -d '\r'; }
for text in "$dir"/*.TXT; do
  name=$(basename "$text")
  [[ -s $text ]] || fail "$name is empty"
  # No control byte: CR only before LF, LF only after CR, the last line ended too.
  bad=$(perl -0777 -ne 'print "$-[0]\n" if /[\x00-\x09\x0b\x0c\x0e-\x1f\x7f]|\r(?!\n)|(?<!\r)\n|[^\n]\z/' "$text")
  [[ -z $bad ]] || fail "$name has a byte at offset $bad that is no character or CR LF"
  # UTF-8 left unconverted would show as two or three characters of box drawing and more.
  if perl -0777 -ne 'exit(/[\xc2-\xf4][\x80-\xbf]/ ? 0 : 1)' "$text"; then
    fail "$name holds UTF-8"
  fi
  # One byte, one column.
  long=$(tr -d '\r' < "$text" | LC_ALL=C awk 'length > 79 { print FNR; exit }')
  [[ -z $long ]] || fail "$name line $long is longer than 79 characters"
  check_hyphen_breaks "$name" "$text"
  while read -r paragraph; do
    fail "$name points to what a DOS user does not have: $paragraph"
  done < <(from_cp437 "$text" | perl -0777 -ne 'for (split /\n\s*\n/) { s/\s+/ /g;
                     print "$_\n" if m{\.md\b|\b(src|docs|tests|bench|cmake|scripts)/|\bbuild[-/]
                                      |source\ tree|build\ tree|~/|/(usr|home|etc|tmp|dev|proc)/}x }')
done

# The README: its source with this build's values, and what the ZIP holds, as the ZIP holds it.
readme=$dir/README.TXT
sed -e "s|@PROJECT_VERSION@|$version|g" -e "s|@QSH_START_HALF@|$(cache QSH_START_HALF)|g" \
  "$source_dir/docs/DOS/README.TXT" > "$work/readme.expected"
cmp -s <(from_cp437 "$readme") "$work/readme.expected" ||
  fail "README.TXT is not docs/DOS/README.TXT of this build: $(diff <(from_cp437 "$readme") "$work/readme.expected" | head -5)"
held=$(from_cp437 "$readme" | sed -n 's/^  \([A-Z0-9-]*\.\(EXE\|TXT\)\)  .*/\1/p' | sort)
[[ $held == "$expected" ]] || fail "README.TXT lists as the ZIP's files:"$'\n'"$held"
if grep -q '@[A-Z_0-9]*@' "$readme"; then fail "README.TXT keeps a placeholder"; fi

# The format description: its headings, and its one character beyond ASCII as the DOS byte.
format=$dir/FORMAT.TXT
grep -qx 'The Quilt-Shroud cipher file format (version [0-9.]*)' <<< "$(from_cp437 "$format")" ||
  fail "FORMAT.TXT lacks its title"
grep -qF "$(printf '(tx\x82)')" "$format" || fail "FORMAT.TXT does not write e acute as byte 82h"
if grep -qF '<U+' "$format"; then fail "FORMAT.TXT names a character by its code point"; fi

# The conversion itself: a character of the code page becomes its byte; one it lacks fails.
convert() {
  cmake -DICONV="$(cache QSH_ICONV)" -DIN="$1" -DOUT="$2" \
    -P "$source_dir/cmake/ToCodePage437.cmake" >/dev/null 2>&1
}
printf 'caf\xc3\xa9 \xe2\x95\x90\n' > "$work/mappable.utf8"
if convert "$work/mappable.utf8" "$work/MAPPABLE.TXT"; then
  cmp -s "$work/MAPPABLE.TXT" <(printf 'caf\x82 \xcd\r\n') ||
    fail "the conversion wrote $(od -An -tx1 "$work/MAPPABLE.TXT")"
else
  fail "the conversion refused characters of code page 437"
fi
printf 'price: 5 \xe2\x82\xac\n' > "$work/euro.utf8"
if convert "$work/euro.utf8" "$work/EURO.TXT"; then
  fail "the conversion took a character code page 437 does not have"
fi
[[ ! -e $work/EURO.TXT ]] || fail "the failed conversion left its output"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "DOS ZIP $(basename "$zip"): names, texts in code page 437 with CR LF, programs as built"
