#!/usr/bin/env bash
# Builds the consumers against libflosk installed under PREFIX as users build them: the C
# streaming example through pkg-config (shared, and --static) and through CMake in a
# project that enables only C (flosk::flosk and flosk::flosk_static), the C++ one through
# find_package (shared and static); each restores the bundled sample byte for byte and
# reports a damaged stream in the same words; and the repair example gives back the sample
# after a Unix-to-DOS text transfer.
# Usage: tests/consumers/check.sh PREFIX WORKDIR [BUILD_DIR]; with BUILD_DIR, that build
# is first installed into PREFIX (emptied first) with cmake --install.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
samples=$here/../../samples
if [ $# -ge 3 ]; then
  rm -rf "$1"
  cmake --install "$3" --prefix "$1" >/dev/null
fi
prefix=$(cd "$1" && pwd)
work=$2
rm -rf "$work"
mkdir -p "$work"

pcdir=$(dirname "$(find "$prefix" -name flosk.pc -print -quit)")
[ -f "$pcdir/flosk.pc" ] || { echo "no flosk.pc under $prefix" >&2; exit 1; }
for file in include/flosk.h; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir flosk)
for file in libflosk.so libflosk.so.2 libflosk.a cmake/flosk/floskConfig.cmake; do
  [ -e "$libdir/$file" ] || { echo "not installed: $libdir/$file" >&2; exit 1; }
done
pc() { PKG_CONFIG_PATH=$pcdir pkg-config "$@" flosk; }
# The include directory once, in pkg-config and in the CMake package.
[ "$(pc --cflags | tr ' ' '\n' | grep -c '^-I')" -le 1 ] || { echo "flosk.pc: $(pc --cflags)" >&2; exit 1; }

# The examples of flosk(3) are these C consumers, word for word.
example() {  # N: the N-th example's text, as the page shows it
  awk -v n="$1" '/^\.EX$/ { k++; next } /^\.EE$/ { if (k == n) exit; next } k == n' \
    "$here/../../man/flosk.3" | sed 's/\\-/-/g; s/\\e/\\/g'
}
n=0
for consumer in restore.c repair.c; do
  n=$((n + 1))
  example "$n" > "$work/example.c"
  sed -n '/^#include <flosk.h>/,$p' "$here/$consumer" | diff - "$work/example.c" >&2 ||
    { echo "example $n in man/flosk.3 is not tests/consumers/$consumer" >&2; exit 1; }
done

# C through pkg-config: the shared library found at run time through the rpath; and
# --static, which must name everything libflosk.a needs.
cc -std=c99 -D_POSIX_C_SOURCE=200809L -Wall -Wextra -pedantic -Werror -o "$work/stream_pc" \
  "$here/restore.c" $(pc --cflags --libs) -Wl,-rpath,"$libdir"
cc -std=c99 -D_POSIX_C_SOURCE=200809L -Wall -Wextra -pedantic -Werror -o "$work/stream_pc_static" \
  "$here/restore.c" $(pc --cflags) "$libdir/libflosk.a" $(pc --static --libs-only-other --libs-only-l | sed 's/-lflosk//')
if ldd "$work/stream_pc_static" | grep -q libflosk; then
  echo "the --static build links libflosk.so" >&2
  exit 1
fi
# The repair consumer: a Unix-to-DOS transfer of the sample given back.
cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$work/repair_pc" "$here/repair.c" \
  $(pc --cflags --libs) -Wl,-rpath,"$libdir"
perl -0777 -pe 's/\n/\r\n/g' "$samples/sample.pak" > "$work/dos.pak"
"$work/repair_pc" < "$work/dos.pak" > "$work/out" 2> "$work/err"
cmp "$work/out" "$samples/sample.pak"
[ "$(cat "$work/err")" = "repaired (lf-to-crlf, $(tr -cd '\n' < "$samples/sample.pak" | wc -c) changes)" ] ||
  { echo "the repair consumer said '$(cat "$work/err")'" >&2; exit 1; }
# C and C++ through CMake.
cmake -S "$here/c_only" -B "$work/c" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/c" -j 6 >/dev/null
cmake -S "$here" -B "$work/cxx" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cxx" -j 6 >/dev/null
if ldd "$work/c/stream_static" | grep -q libflosk; then
  echo "flosk::flosk_static links libflosk.so" >&2
  exit 1
fi

# Cut short, the sample is damaged near its cut, where its last whole code ends; every
# consumer says the same.
head -c 3000 "$samples/sample.pak" > "$work/cut.pak"
damage=
expect_cut() {  # PROGRAM STATUS MESSAGE
  local said=${3#*: }
  if [ "$2" -ne 2 ] ||
     ! [[ $said =~ ^damaged\ stream\ at\ byte\ 299[78],\ bit\ [0-7]:\ the\ file\ ends\ before\ the\ end\ code$ ]] ||
     { [ -n "$damage" ] && [ "$said" != "$damage" ]; }; then
    echo "$1 on a cut stream: status $2, '$3'" >&2
    exit 1
  fi
  damage=$said
}
for program in "$work/stream_pc" "$work/stream_pc_static" "$work/c/stream_shared" "$work/c/stream_static"; do
  "$program" < "$samples/sample.pak" > "$work/out"
  cmp "$work/out" "$samples/sample.txt"
  status=0
  "$program" < "$work/cut.pak" > "$work/out" 2> "$work/err" || status=$?
  expect_cut "$program" "$status" "$(cat "$work/err")"
  # What it wrote is what salvage keeps: the sample's first bytes.
  cmp "$work/out" <(head -c "$(stat -c %s "$work/out")" "$samples/sample.txt")
done
for program in "$work/cxx/restore_shared" "$work/cxx/restore_static"; do
  rm -f "$work/out"
  "$program" "$samples/sample.pak" "$work/out" >/dev/null
  cmp "$work/out" "$samples/sample.txt"
  rm -f "$work/out"
  status=0
  "$program" "$work/cut.pak" "$work/out" 2> "$work/err" || status=$?
  [ ! -e "$work/out" ] || { echo "$program kept a damaged output" >&2; exit 1; }
  expect_cut "$program" "$status" "$(cat "$work/err")"
done
echo "consumers: the sample restored and a damaged stream reported, by C (pkg-config shared and --static; CMake C-only, shared and static) and C++ (find_package, shared and static)"
