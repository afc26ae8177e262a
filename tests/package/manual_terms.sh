# What each system's rendering of the manual pages must and must not say; sourced by
# check_package.sh (the Linux pages as man shows them) and check_zip.sh (the ZIP's texts).
#   check_manual SYSTEM PAGE TEXT_FILE     SYSTEM linux|windows, PAGE QSH-386|CPUKIND
# Reports through the caller's fail function.

manual_source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# The names of the system's error table, each of which the page must list: the errno names
# of the Linux table, the Win32 names (without ERROR_) of the Windows one.
table_names() {
  case $1 in
    linux) sed -n 's/^ *ErrnoRow{\(E[A-Z0-9]*\),.*/\1/p' \
             "$manual_source_dir/src/platform/linux/errno_codes.cpp" ;;
    windows) sed -n 's/^ *Win32Row{ERROR_\([A-Z0-9_]*\),.*/\1/p' \
               "$manual_source_dir/src/platform/windows/win32_codes.cpp" ;;
  esac
}

# Linux alone: what a Windows reader must not be told.
linux_only=(0600 0666 umask O_TMPFILE SIGHUP SIGTERM SIGKILL SIGINT errno /dev/ /proc /sys
            /home/ 'read -rs' FIFO LC_ALL LC_CTYPE LANG nohup 'ps(1)' posix_acl
            'extended attributes' swap Debian valgrind grep FUSE NFS cmdline dumpable 'man -l'
            '$key' 'shell history' ENOENT EACCES ENOSPC /usr/)
# Windows alone: what a Linux reader must not be told.
windows_only=(Win32 UNC 'drive letter' 'image base' 'Task Manager' errorlevel
              PROCESSOR_IDENTIFIER findstr 'in this package' NUL MinGW QSH-386.txt CPUKIND.txt
              README.txt FORMAT.txt)
# What each rendering must say.
linux_must_QSH_386=('O_TMPFILE' 'SIGHUP' 'SIGTERM' 'mode 0600 less the umask' '/dev/null'
                    'read -rs' 'LC_ALL' 'system.posix_acl_access' 'as under nohup(1)'
                    'CPUKIND(1)' '/usr/share/doc/quiltshroud/FORMAT.md')
windows_must_QSH_386=('Win32 error code' 'hidden temporary file' 'protected access list'
                      'Ctrl-C or Ctrl-Break' 'drive letters' 'UNC names' 'image base'
                      'addr2line' '0x140000000' '0x400000' 'Closing the console window'
                      'CPUKIND.txt' 'FORMAT.txt' 'send it with the package')
linux_must_CPUKIND=('/proc/cpuinfo' 'valgrind(1)' 'QSH-386(1)')
windows_must_CPUKIND=('PROCESSOR_IDENTIFIER' 'findstr' 'QSH-386.txt')

# The messages of the tools as they print them, each of which QSH-386's page must show
# whole: a line may break only at a blank of it, never at a hyphen.
messages=('Program halted!' 'You pressed Ctrl-C' 'Error 255 = Ctrl-Break pressed'
          'Runtime error 0 at 0:' 'Run-Time Error Trap' 'does not exist! Aborting...'
          'Please correct the problem and try again...'
          'Unable to write Disk: Check for Disk Full...' 'changed while it was read! Aborting...'
          'Wrong version. File was Encrypted with version 1.3'
          'Invalid cipher file: it is shorter than its stored length. Aborting...'
          'Invalid cipher file: its saved extension is no file name. Aborting...'
          'File too large: a cipher file holds at most 2147483647 bytes. Aborting...'
          "The key is wrong or the cipher file's end is damaged!" 'was left as it was. Aborting...'
          'was written, but is probably unreadable.'
          'is in place, but the disk did not confirm it!' 'could not be removed.'
          'Error 101 = Disk write error' 'Error 254 = Invalid File' 'Not defined!')

# The text as one line: broken lines joined, hyphens broken at a line end rejoined, runs of
# blanks made one, so that a phrase is found wherever the renderer broke it.
flat_text() {
  perl -0777 -pe 's/\r//g; s/-\n[ \t]+/-/g; s/\s+/ /g' "$1"
}

# Reports each line of a text that ends in a hyphen after a letter or digit: a word or a
# message split where the reader cannot tell a hyphen of the text from one of the break.
check_hyphen_breaks() {
  local name=$1 file=$2 line
  while read -r line; do
    fail "$name breaks a line at a hyphen: $line"
  done < <(perl -ne 's/\r?\n\z//; print "$.: $_\n" if /[A-Za-z0-9]-\z/' "$file")
}

check_manual() {
  local system=$1 page=$2 file=$3 text term must
  text=$(flat_text "$file")
  must="${system}_must_${page//-/_}[@]"
  for term in "${!must}"; do
    [[ $text == *"$term"* ]] || fail "$system $page lacks \"$term\""
  done
  if [[ $page == QSH-386 ]]; then
    local whole
    whole=$(perl -0777 -pe 's/\r//g; s/\s+/ /g' "$file")
    for term in "${messages[@]}"; do
      [[ $whole == *"$term"* ]] || fail "$system $page does not show the message \"$term\" whole"
    done
    while read -r term; do
      [[ $text =~ (^|[^A-Z_])${term}([^A-Z0-9_]|$) ]] ||
        fail "$system $page does not list $term of its error table"
    done < <(table_names "$system")
  fi
  local -a others
  if [[ $system == windows ]]; then
    mapfile -t others < <(table_names linux)
    others+=("${linux_only[@]}")
  else
    others=("${windows_only[@]}")
  fi
  for term in "${others[@]}"; do
    # Letters and digits match as words (NUL is not NULL), other terms anywhere.
    if [[ $term =~ ^[A-Za-z0-9_]+$ ]]; then
      [[ $text =~ (^|[^A-Za-z0-9_])${term}([^A-Za-z0-9_]|$) ]] || continue
    else
      [[ $text == *"$term"* ]] || continue
    fi
    fail "$system $page says \"$term\", which belongs to the other system"
  done
}
