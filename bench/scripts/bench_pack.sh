#!/usr/bin/env bash
# Packed size and encode speed of flosk against compress -b12 and -b16, per corpus.
# Usage: bench/scripts/bench_pack.sh [BUILD_DIR [CORPORA_DIR [PAIRS]]]
#   BUILD_DIR    a build with flosk and bench/pack_file (default build)
#   CORPORA_DIR  made by bench/scripts/corpora.sh (default BUILD_DIR/corpora; built if missing)
#   PAIRS        timed pairs of one-thread flosk and compress -b12, after one warm-up pair
#                (default 9); also the runs of flosk's default and of compress -b16
# Run it pinned, as `taskset -c 1-4 bench/scripts/bench_pack.sh`: every tool inherits that.
# Every flosk output is restored with flosk -d and compared with its corpus first, and the
# one-thread stream with the default one's: the bytes must not depend on the thread count.
# Times are the wall clock of the whole process, from standard input to standard output
# (the output file opened inside the timed part, as a shell's > does). "1 thread" is
# `flosk -T 1 -c` (bench/pack_file -t 1, file to file, on a flosk without -T): it and
# compress -b12 run in pairs, side by side, the one that goes first swapped from pair to
# pair, and the goal's figure is the median of the pairs' time ratios, so that the
# machine's drift hits both alike. flosk's default (4 MiB pieces at once, one per core)
# and compress -b16 are medians of their own runs (hyperfine).
set -euo pipefail

build=${1:-build}
corpora=${2:-$build/corpora}
pairs=${3:-9}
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

# flosk packs on one thread with -T 1 when it has the option.
if "$flosk" -T 1 -c </dev/null >/dev/null 2>&1; then one_thread="flosk -T 1"; else one_thread="pack_file -t 1"; fi
echo "bench_pack: $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -srm), $(nproc) CPUs allowed ($(taskset -pc $$ | sed 's/.*: //')), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$(compress -V 2>&1 | head -1); one thread: $one_thread"

# Median wall seconds of the shell command $1 over $pairs runs.
median() {
    hyperfine --style none --warmup 1 --runs "$pairs" --export-json "$work/t.json" "$1" \
        >/dev/null 2>"$work/t.err" || { cat "$work/t.err" >&2; exit 1; }
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/t.json"
}

# One thread against compress -b12 in pairs: prints both medians in seconds, the median of
# the pairs' ratios (compress's time / one thread's) and their range.
pairs_py='
import statistics, subprocess, sys, time
corpus, out, pairs, one_thread, flosk, pack = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
def timed(argv, piped, ok=(0,)):
    start = time.perf_counter_ns()
    if piped:
        with open(corpus, "rb") as i, open(out, "wb") as o:
            status = subprocess.call(argv, stdin=i, stdout=o)
    else:
        status = subprocess.call(argv, stdout=subprocess.DEVNULL)
    ns = time.perf_counter_ns() - start
    if status not in ok:
        sys.exit(f"{argv} ended with status {status}")
    return ns
one = ((lambda: timed([flosk, "-T", "1", "-c"], True)) if one_thread == "flosk -T 1"
       else (lambda: timed([pack, "-t", "1", corpus, out], False)))
b12 = lambda: timed(["compress", "-b12", "-c"], True, (0, 2))  # 2: the output came out larger
t_one, t_b12 = [], []
for i in range(pairs + 1):  # pair 0 warms up and is not counted
    if i % 2 == 0:
        a = one(); b = b12()
    else:
        b = b12(); a = one()
    if i > 0:
        t_one.append(a); t_b12.append(b)
r = [b / a for a, b in zip(t_one, t_b12)]
print(statistics.median(t_one) / 1e9, statistics.median(t_b12) / 1e9, statistics.median(r), min(r), max(r))
'

printf '%-11s %-12s %10s | %10s %10s %10s | %7s %7s | %8s %8s %8s %8s | %8s %11s %5s %4s\n' \
    corpus sha256 bytes flosk "b12" "b16" "fl/b12" "fl/b16" "flosk" "1 thread" "b12" "b16" \
    "1thr/b12" "pairs range" goal met
for corpus in headers exec repetitive random; do
    in="$corpora/$corpus.bin"
    [[ -f $in ]] || continue
    sha=$(sha256sum "$in" | cut -c1-12)
    "$flosk" -c <"$in" >"$work/fl"
    "$flosk" -d -c <"$work/fl" >"$work/back"
    cmp -s "$in" "$work/back" || { echo "$corpus: round trip FAILED" >&2; exit 1; }
    if [[ $one_thread == "flosk -T 1" ]]; then
        "$flosk" -T 1 -c <"$in" >"$work/one"
        cmp -s "$work/fl" "$work/one" || { echo "$corpus: flosk -T 1 packs differently from flosk" >&2; exit 1; }
    fi
    # pack_file writes the stream alone; flosk adds its check trailer after it.
    "$pack" -t 1 "$in" "$work/one_bare" >/dev/null
    "$flosk" --no-check -c <"$in" >"$work/fl_bare"
    cmp -s "$work/fl_bare" "$work/one_bare" || { echo "$corpus: pack_file -t 1 packs differently" >&2; exit 1; }
    compress -b12 -c <"$in" >"$work/z12" || [[ $? -eq 2 ]]  # 2: the output is larger
    compress -b16 -c <"$in" >"$work/z16" || [[ $? -eq 2 ]]
    t_fl=$(median "'$flosk' -c <'$in' >'$work/fl'")
    t_16=$(median "compress -b16 -c <'$in' >'$work/z16' || true")
    timed=$(python3 -c "$pairs_py" "$in" "$work/out" "$pairs" "$one_thread" "$flosk" "$pack")
    read -r t_one t_12 ratio lo hi <<<"$timed"
    awk -v c="$corpus" -v sha="$sha" -v n="$(stat -c %s "$in")" -v fl="$(stat -c %s "$work/fl")" \
        -v z12="$(stat -c %s "$work/z12")" -v z16="$(stat -c %s "$work/z16")" \
        -v tf="$t_fl" -v t1="$t_one" -v t12="$t_12" -v t16="$t_16" -v r="$ratio" -v lo="$lo" -v hi="$hi" 'BEGIN {
        printf "%-11s %-12s %10d | %10d %10d %10d | %7.3f %7.3f | %8.1f %8.1f %8.1f %8.1f | %8.2f %5.2f-%5.2f %5.2f %4s\n",
            c, sha, n, fl, z12, z16, fl / z12, fl / z16, n / tf / 1e6, n / t1 / 1e6, n / t12 / 1e6, n / t16 / 1e6,
            r, lo, hi, 1.0, (r >= 1.0 ? "yes" : "NO") }'
done
echo "sizes in bytes; fl/b12, fl/b16: flosk's size divided by compress -b12's, -b16's;"
echo "then encode MB/s (10^6 bytes of input per second), medians over $pairs runs or pairs;"
echo "1thr/b12: median over the pairs of compress -b12's time / $one_thread's (goal: at least 1.00);"
echo "the one-thread stream is checked equal to flosk's default one."
