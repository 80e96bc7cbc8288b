#!/usr/bin/env bash
# Sources the bash completion for flosk and floskcat and completes command lines as bash
# would hand them over (COMP_WORDS broken at blanks and at "=", as readline does), once
# with bash-completion's helpers loaded (where the package is installed) and once without.
# Usage: tests/completion/check.sh COMPLETION_FILE WORKDIR
set -euo pipefail
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$2
rm -rf "$work"
mkdir -p "$work/sub"
cd "$work"
touch a.txt b.pak C.PAK d.flk ./-x.pak sub/e.pak

if [ "${FLOSK_COMPLETION_HELPERS-}" = "" ]; then
  # The first run: the same checks once more in a shell with bash-completion loaded.
  helpers=/usr/share/bash-completion/bash_completion
  if [ -f "$helpers" ]; then
    FLOSK_COMPLETION_HELPERS=$helpers bash "$self" "$script" "$work-helpers"
  else
    echo "completion: bash-completion is not installed; checked without its helpers only"
  fi
  FLOSK_COMPLETION_HELPERS=none
fi
if [ "$FLOSK_COMPLETION_HELPERS" != none ]; then
  set +eu  # bash-completion's own code is not written for -e and -u
  # shellcheck disable=SC1090
  source "$FLOSK_COMPLETION_HELPERS"
  set -eu
  declare -F _init_completion >/dev/null || { echo "no _init_completion in $FLOSK_COMPLETION_HELPERS" >&2; exit 1; }
fi
# shellcheck disable=SC1090
source "$script"

failures=0
# expect LINE WANT...: the completions of LINE (the cursor at its end), sorted, are WANT.
expect() {
  local line=$1
  shift
  COMP_LINE=$line COMP_POINT=${#line} COMP_WORDS=() COMP_TYPE=9 COMP_KEY=9
  local word
  for word in $line; do  # blanks, then "=" as a word of its own
    while [[ $word == *=* ]]; do
      [ -n "${word%%=*}" ] && COMP_WORDS+=("${word%%=*}")
      COMP_WORDS+=("=")
      word=${word#*=}
    done
    [ -n "$word" ] && COMP_WORDS+=("$word")
  done
  [[ $line == *" " || $line == *"=" ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _flosk "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got want
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
  want=$(printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')
  [ $# -gt 0 ] || want=" "
  [ "${#COMPREPLY[@]}" -gt 0 ] || got=" "
  if [ "$got" != "$want" ]; then
    echo "'$line': got [$got], want [$want]" >&2
    failures=$((failures + 1))
  fi
}

expect "flosk --ver" --verbose --version
expect "flosk --s" --salvage --stdout --suffix
expect "flosk --th" --threads
expect "flosk --j" --json
expect "flosk --l" --list
expect "flosk --f" --fast --force
expect "flosk -" -d --decompress --unpack --salvage --no-check -t --test -l --list --json -c \
  --stdout --to-stdout -o --output -r --recursive -f --force -k --keep -S --suffix -T --threads \
  -q --quiet -v --verbose -h --help -V --version -1 -9 --fast --best --repair --repair-limit
expect "flosk --rep" --repair --repair-limit
# Packing takes any file; restoring, testing and listing take packed files, in any case
# (-x.pak too: only after -- is it sure to be taken as a file).
expect "flosk " -x.pak a.txt b.pak C.PAK d.flk sub
expect "flosk -k b" b.pak
expect "flosk -d " -x.pak b.pak C.PAK sub
expect "flosk -kt " -x.pak b.pak C.PAK sub
expect "flosk -l " -x.pak b.pak C.PAK sub
expect "flosk --list -v " -x.pak b.pak C.PAK sub
expect "flosk --dec " -x.pak b.pak C.PAK sub
expect "flosk --salvage " -x.pak b.pak C.PAK sub
expect "flosk --repair --repair-limit 5 " -x.pak b.pak C.PAK sub
expect "flosk -d sub/" sub/e.pak
expect "floskcat " -x.pak b.pak C.PAK sub
expect "/usr/bin/floskcat -v " -x.pak b.pak C.PAK sub
# The suffix in force, however it was given.
expect "flosk -dS .flk " d.flk sub
expect "flosk -dS.flk " d.flk sub
expect "flosk -d --suffix=.FLK " d.flk sub
expect "flosk --suf .flk -t " d.flk sub
# The option's own value: a name for -o, nothing for a suffix or a count of threads.
expect "flosk -d -o " -x.pak a.txt b.pak C.PAK d.flk sub
expect "flosk -dko " -x.pak a.txt b.pak C.PAK d.flk sub
expect "flosk --output=" -x.pak a.txt b.pak C.PAK d.flk sub
expect "flosk -d --output=a" a.txt
expect "flosk -S "
expect "flosk -T "
expect "flosk --threads="
expect "flosk -T 4 -d " -x.pak b.pak C.PAK sub
# After --, a word that begins with - is a file.
expect "flosk -d -- -" -x.pak
expect "flosk -d -- " -x.pak b.pak C.PAK sub

registered=$(complete -p floskcat)
[ "$registered" = "complete -F _flosk floskcat" ] || { echo "floskcat: $registered" >&2; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || { echo "completion: $failures wrong" >&2; exit 1; }
echo "completion: every line completed as expected (helpers: $FLOSK_COMPLETION_HELPERS)"
