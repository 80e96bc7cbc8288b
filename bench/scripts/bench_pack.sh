#!/usr/bin/env bash
# Packed size and encode time of our encoder against compress -b12 and -b16, per corpus.
# Usage: bench/scripts/bench_pack.sh [BUILD_DIR [CORPORA_DIR [RUNS]]]
#   BUILD_DIR    a build with bench/pack_file and unflosk (default build)
#   CORPORA_DIR  made by bench/scripts/corpora.sh (default BUILD_DIR/corpora; built if missing)
#   RUNS         timed runs per command; the fastest counts (default 3)
# Every packed file is restored with unflosk and compared with its corpus first.
# Times are wall clock of the whole process, file to file, for all three.
set -euo pipefail

build=${1:-build}
corpora=${2:-$build/corpora}
runs=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
pack="$build/bench/pack_file"
unflosk="$build/unflosk"

for tool in "$pack" "$unflosk"; do
    [[ -x $tool ]] || { echo "missing $tool: build the project first" >&2; exit 1; }
done
command -v compress >/dev/null || { echo "compress not found: apt-get install -y ncompress" >&2; exit 1; }
[[ -f $corpora/MANIFEST ]] || "$here/corpora.sh" "$corpora" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Fastest wall time in seconds of "$@" over $runs runs.
best_time() {
    local best= t0 t1 t
    for ((i = 0; i < runs; i++)); do
        t0=$(date +%s%N)
        "$@"
        t1=$(date +%s%N)
        t=$((t1 - t0))
        if [[ -z $best || $t -lt $best ]]; then best=$t; fi
    done
    awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

ours() { "$pack" "$1" "$2" >/dev/null; }
lzw() { compress "-b$1" -c <"$2" >"$3"; }

printf '%-15s %11s | %11s %7s | %11s %7s | %11s %7s | %8s %8s %9s\n' \
    corpus bytes ours s "compress12" s "compress16" s "vs b12" "vs b16" "speed/b12"
for corpus in headers exec repetitive random; do
    in="$corpora/$corpus.bin"
    [[ -f $in ]] || continue
    t_ours=$(best_time ours "$in" "$work/ours")
    "$unflosk" "$work/ours" "$work/restored" >/dev/null
    cmp -s "$in" "$work/restored" || { echo "$corpus: round trip FAILED" >&2; exit 1; }
    t_12=$(best_time lzw 12 "$in" "$work/z12")
    t_16=$(best_time lzw 16 "$in" "$work/z16")
    n=$(stat -c %s "$in")
    s_ours=$(stat -c %s "$work/ours")
    s_12=$(stat -c %s "$work/z12")
    s_16=$(stat -c %s "$work/z16")
    awk -v c="$corpus" -v n="$n" -v so="$s_ours" -v to="$t_ours" -v s12="$s_12" -v t12="$t_12" \
        -v s16="$s_16" -v t16="$t_16" 'BEGIN {
        printf "%-15s %11d | %11d %7.3f | %11d %7.3f | %11d %7.3f | %8.3f %8.3f %9.2f\n",
            c, n, so, to, s12, t12, s16, t16, so / s12, so / s16, t12 / to }'
done
echo "vs b12, vs b16: our packed size divided by compress's; speed/b12: compress -b12's time"
echo "divided by ours (above 1: we encode faster)."
