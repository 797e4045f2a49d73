#!/bin/sh
# Runs a Windows program under Wine in the code page of a Unix locale
# (ja_JP.UTF-8: 932), for a program without the UTF-8 manifest:
#   tools/windows/wine-run-code-page.sh LOCALE EMULATOR PROGRAM [ARGS]
# Wine takes its code page from LC_ALL, and the charset of Unix file names
# from the locale itself, which must exist (else it is ASCII, and no
# non-ASCII name can be made): the locale is made from Debian's locales
# sources (localedef) into a fresh temporary folder (mktemp) that LOCPATH
# names. A program whose own path holds letters outside the code page does
# not start (the build folder may be named with any): the program is run
# from a copy in that folder, which is removed afterwards.
set -eu
locale=$1
emulator=$2
program=$3
shift 3
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/locale"
localedef -i "${locale%%.*}" -f "${locale#*.}" "$folder/locale/$locale" >/dev/null 2>&1 || {
  echo "wine-run-code-page.sh: localedef cannot make $locale (Debian's locales package)" >&2
  exit 1
}
cp "$program" "$folder/program.exe"
cd "$folder"
status=0
LOCPATH="$folder/locale" LC_ALL=$locale "$emulator" ./program.exe "$@" || status=$?
exit $status
