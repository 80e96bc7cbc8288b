#!/usr/bin/env bash
# A restorer context in 64 KiB pieces against the one-shot call, in instructions.
# Usage: bench/scripts/bench_context.sh [BUILD_DIR [CORPORA_DIR]]
#   BUILD_DIR    a build with flosk and bench/core_bench (default build)
#   CORPORA_DIR  made by bench/scripts/corpora.sh (default BUILD_DIR/corpora; built if missing)
# Each corpus is packed by flosk -kcq, then build/bench/core_bench restores it from memory
# into a sink that only counts, twice (a warm-up and a run) whole by flosk_restore and
# twice through a reused restorer given 64 KiB of input at a time into 64 KiB of room, as a
# streaming caller drives it, each under callgrind counting core_bench_restore alone (the
# restore call: not the reading of the file). Instruction counts do not move with the
# machine's load, so a difference of a few percent shows; the goal: the context costs at
# most 3 % more than the one-shot call. bench/scripts/bench_lib.py times the same two
# (build/bench/lib_bench's flosk_restore and flosk_restorer_64k rows).
set -euo pipefail

build=${1:-build}
corpora=${2:-$build/corpora}
here=$(cd "$(dirname "$0")" && pwd)
flosk="$build/flosk"
core="$build/bench/core_bench"
for tool in "$flosk" "$core"; do
    [[ -x $tool ]] || { echo "missing $tool: build the project first" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "valgrind not found (apt-get install valgrind)" >&2; exit 1; }
[[ -f $corpora/MANIFEST ]] || "$here/corpora.sh" "$corpora" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Instructions of the two restores of $1 in pieces of $2 bytes (0: whole); checks that
# they give back the corpus's length $3.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$work/cg" --collect-atstart=no \
        --toggle-collect=core_bench_restore "$core" "$1" 1 "$2" 1 >"$work/run" 2>"$work/vg" ||
        { cat "$work/vg" >&2; exit 1; }
    grep -q "\"restored\": $3," "$work/run" || { echo "$1: core_bench restored otherwise: $(cat "$work/run")" >&2; exit 1; }
    sed -n 's/^==[0-9]*== Collected : //p' "$work/vg"
}

echo "bench_context: $(date -u '+%Y-%m-%d %H:%M UTC'), $(valgrind --version), $core"
printf '%-11s %-12s %10s | %14s %14s | %8s %8s | %9s %5s %4s\n' \
    corpus sha256 bytes "whole Ir" "64 KiB Ir" "Ir/B" "Ir/B" "64K/whole" goal met
for corpus in headers exec repetitive random; do
    in="$corpora/$corpus.bin"
    [[ -f $in ]] || continue
    n=$(stat -c %s "$in")
    "$flosk" -kcq "$in" >"$work/pak"
    whole=$(instructions "$work/pak" 0 "$n")
    pieces=$(instructions "$work/pak" 65536 "$n")
    awk -v c="$corpus" -v sha="$(sha256sum "$in" | cut -c1-12)" -v n="$n" -v w="$whole" -v p="$pieces" 'BEGIN {
        printf "%-11s %-12s %10d | %14.0f %14.0f | %8.2f %8.2f | %9.4f %5.2f %4s\n",
            c, sha, n, w, p, w / 2 / n, p / 2 / n, p / w, 1.03, (p / w <= 1.03 ? "yes" : "NO") }'
done
echo "Ir: instructions of two restores (callgrind); Ir/B: a restored byte's; 64K/whole: the context in"
echo "64 KiB pieces against flosk_restore (goal: at most 1.03)"
