#!/usr/bin/env bash
# What the native library gives for the module's tests: write_reference.sh WRITER DIR SOURCE
# runs the native build's reference writer over the sample, the test data's good and bad
# streams, and inputs to pack (one of them long enough to be packed in several pieces).
set -euo pipefail
writer=$1 dir=$2 source=$3
if [ ! -x "$writer" ]; then
  echo "$writer is missing: build the native tree first" \
       "(cmake -S . -B build -DUNFLOSK_TESTS=ON && cmake --build build -j 6)," \
       "or name it with -DUNFLOSK_NATIVE_BUILD=DIR" >&2
  exit 1
fi
rm -rf "$dir"
mkdir -p "$dir"
"$writer" "$dir" restore "$source"/samples/sample.pak "$source"/tests/data/good/*.pak \
  "$source"/tests/data/bad/*.pak
# About 21 MB of text: six pieces of the packer, so the seams between them are compared
# too, and more than the module's whole memory at its start.
for i in $(seq 1 600); do cat "$source"/samples/sample.txt; echo "$i"; done > "$dir"/pieces.txt
"$writer" "$dir" pack "$source"/samples/sample.txt "$source"/tests/data/good/end-at-9-bits.out \
  "$dir"/pieces.txt
# Streams as flosk writes them: two checked streams one after the other, then the same
# with padding after them, and with other bytes after them.
cat "$dir"/sample.txt.packed "$dir"/end-at-9-bits.out.packed > "$dir"/two-streams.pak
{ cat "$dir"/two-streams.pak; printf '\032\032\032'; } > "$dir"/two-streams-padded.pak
{ cat "$dir"/two-streams.pak; printf 'tail'; } > "$dir"/two-streams-then-other-bytes.pak
"$writer" "$dir" restore "$dir"/two-streams.pak "$dir"/two-streams-padded.pak \
  "$dir"/two-streams-then-other-bytes.pak
