#!/usr/bin/env bash
# Builds the two consumers against libflosk installed under PREFIX, the C one through
# pkg-config and the C++ one through find_package (shared and static), and checks that
# each restores the bundled sample byte for byte and reports a damaged stream.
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
for file in libflosk.so libflosk.so.1 libflosk.a cmake/flosk/floskConfig.cmake; do
  [ -e "$libdir/$file" ] || { echo "not installed: $libdir/$file" >&2; exit 1; }
done

# C through pkg-config, the shared library found at run time through the rpath.
cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$work/restore_c" "$here/restore.c" \
  $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs flosk) -Wl,-rpath,"$libdir"
# C++ through find_package.
cmake -S "$here" -B "$work/cxx" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cxx" -j 6 >/dev/null

# Cut short, the sample is damaged near its cut, where its last whole code ends; every
# consumer says the same.
head -c 3000 "$samples/sample.pak" > "$work/cut.pak"
damage=
for program in "$work/restore_c" "$work/cxx/restore_shared" "$work/cxx/restore_static"; do
  rm -f "$work/out"
  "$program" "$samples/sample.pak" "$work/out" >/dev/null
  cmp "$work/out" "$samples/sample.txt"
  rm -f "$work/out"
  status=0
  "$program" "$work/cut.pak" "$work/out" 2> "$work/err" || status=$?
  said=$(cat "$work/err")
  if [ "$status" -ne 2 ] || [ -e "$work/out" ] ||
     ! [[ $said =~ ^.*cut.pak:\ damaged\ stream\ at\ byte\ 299[78],\ bit\ [0-7]:\ the\ file\ ends\ before\ the\ end\ code$ ]] ||
     { [ -n "$damage" ] && [ "$said" != "$damage" ]; }; then
    echo "$program on a cut stream: status $status, '$said'" >&2
    exit 1
  fi
  damage=$said
done
echo "consumers: the sample restored and a damaged stream reported, by C (pkg-config) and C++ (find_package, shared and static)"
