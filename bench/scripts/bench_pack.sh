#!/usr/bin/env bash
# Packed size and encode speed of flosk against compress -b12 and -b16, per corpus.
# Usage: bench/scripts/bench_pack.sh [BUILD_DIR [CORPORA_DIR [RUNS]]]
#   BUILD_DIR    a build with flosk and bench/pack_file (default build)
#   CORPORA_DIR  made by bench/scripts/corpora.sh (default BUILD_DIR/corpora; built if missing)
#   RUNS         timed runs per command, after one warm-up; the median counts (default 5)
# Every flosk output is restored with flosk -d and compared with its corpus first.
# Times are hyperfine's wall clock of the whole process, from standard input to standard
# output for flosk and compress; "1 thread" is bench/pack_file -t 1 (file to file), the
# same encoder packing one piece after another.
set -euo pipefail

build=${1:-build}
corpora=${2:-$build/corpora}
runs=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
flosk="$build/flosk"
pack="$build/bench/pack_file"

for tool in "$flosk" "$pack"; do
    [[ -x $tool ]] || { echo "missing $tool: build the project first" >&2; exit 1; }
done
for tool in compress hyperfine python3; do
    command -v "$tool" >/dev/null || { echo "$tool not found (apt-get install ncompress hyperfine)" >&2; exit 1; }
done
[[ -f $corpora/MANIFEST ]] || "$here/corpora.sh" "$corpora" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median wall seconds of the shell command $1 over $runs runs.
median() {
    hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/t.json" "$1" \
        >/dev/null 2>"$work/t.err" || { cat "$work/t.err" >&2; exit 1; }
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/t.json"
}

printf '%-11s %10s | %10s %10s %10s | %7s %7s | %8s %8s %8s %8s | %8s %4s\n' \
    corpus bytes flosk "b12" "b16" "fl/b12" "fl/b16" "flosk" "1 thread" "b12" "b16" "1thr/b12" "met"
for corpus in headers exec repetitive random; do
    in="$corpora/$corpus.bin"
    [[ -f $in ]] || continue
    "$flosk" -c <"$in" >"$work/fl"
    "$flosk" -d -c <"$work/fl" >"$work/back"
    cmp -s "$in" "$work/back" || { echo "$corpus: round trip FAILED" >&2; exit 1; }
    compress -b12 -c <"$in" >"$work/z12" || true  # exit 2: the output is larger
    compress -b16 -c <"$in" >"$work/z16" || true
    t_fl=$(median "'$flosk' -c <'$in' >'$work/fl'")
    t_one=$(median "'$pack' -t 1 '$in' '$work/one' >/dev/null")
    t_12=$(median "compress -b12 -c <'$in' >'$work/z12' || true")
    t_16=$(median "compress -b16 -c <'$in' >'$work/z16' || true")
    # pack_file writes the stream alone; flosk adds its check trailer after it.
    "$flosk" --no-check -c <"$in" >"$work/fl_bare"
    cmp -s "$work/fl_bare" "$work/one" || { echo "$corpus: one thread packs differently" >&2; exit 1; }
    awk -v c="$corpus" -v n="$(stat -c %s "$in")" -v fl="$(stat -c %s "$work/fl")" \
        -v z12="$(stat -c %s "$work/z12")" -v z16="$(stat -c %s "$work/z16")" \
        -v tf="$t_fl" -v t1="$t_one" -v t12="$t_12" -v t16="$t_16" 'BEGIN {
        printf "%-11s %10d | %10d %10d %10d | %7.3f %7.3f | %8.1f %8.1f %8.1f %8.1f | %8.2f %4s\n",
            c, n, fl, z12, z16, fl / z12, fl / z16, n / tf / 1e6, n / t1 / 1e6, n / t12 / 1e6, n / t16 / 1e6,
            t12 / t1, (t12 / t1 >= 1.0 ? "yes" : "NO") }'
done
echo "sizes in bytes; fl/b12, fl/b16: flosk's size divided by compress -b12's, -b16's;"
echo "then encode MB/s (10^6 bytes of input per second), median of $runs runs;"
echo "1thr/b12: flosk on one thread against compress -b12, in speed (goal: at least 1.00)."
