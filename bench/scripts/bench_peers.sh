#!/usr/bin/env bash
# Restore speed of unflosk against the classic LZW restorers, as whole processes.
# Usage: bench/scripts/bench_peers.sh [BUILD_DIR [CORPORA_DIR [ROUNDS]]]
#   BUILD_DIR    a build with unflosk, flosk and bench/pack_file (default build)
#   CORPORA_DIR  made by bench/scripts/corpora.sh (default BUILD_DIR/corpora; built if missing)
#   ROUNDS       rounds of timing (default 5); RUNS_PER_ROUND runs per command each (default 2)
# Each corpus is packed three ways: by flosk (its own pruning policy), by bench/pack_file -f
# (pruning only when the dictionary is full, as the simplest compressor of the format
# would), and by compress -b12. Every tool's restored bytes are compared with the corpus
# before anything is timed. Then, in each round and for each corpus, one hyperfine call
# times all commands one after another: unflosk on both packed files, flosk -d and -t on
# flosk's, compress -dc and gzip -dc on the .Z, and cat of the corpus itself (the floor),
# each into /dev/null and into a file in one temporary folder, removed before every run of
# every command (writing a new file costs more than overwriting one). The figures are
# medians over all rounds: MB/s (10^6 bytes) of restored output, each goal's ratio, and
# the peak RSS of each tool.
set -euo pipefail

build=${1:-build}
corpora=${2:-$build/corpora}
rounds=${3:-5}
runs=${RUNS_PER_ROUND:-2}
here=$(cd "$(dirname "$0")" && pwd)
unflosk=$(realpath "$build/unflosk")
flosk=$(realpath "$build/flosk")
pack=$(realpath "$build/bench/pack_file")

for tool in "$unflosk" "$flosk" "$pack"; do
    [[ -x $tool ]] || { echo "missing $tool: build the project first" >&2; exit 1; }
done
for tool in compress gzip hyperfine python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "$tool not found (apt-get install ncompress hyperfine time)" >&2; exit 1; }
done
[[ -f $corpora/MANIFEST ]] || "$here/corpora.sh" "$corpora" >/dev/null
corpora=$(realpath "$corpora")

work=$(mktemp -d "${TMPDIR:-/tmp}/bench_peers.XXXXXX")
trap 'rm -rf "$work"' EXIT
out="$work/out"  # the one output file every tool writes into

names=()
for c in headers exec repetitive random; do [[ -f $corpora/$c.bin ]] && names+=("$c"); done

echo "bench_peers: $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -srm), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$(hyperfine --version); $(compress -V 2>&1 | head -1); $(gzip --version | head -1)"
echo "corpora ($corpora/MANIFEST):"
sed -n '1,/^$/p' "$corpora/MANIFEST" | sed '/^$/d; s/^/  /'

# Pack, then check what every tool restores, into the sink and into the file.
fail() { echo "$1: $2" >&2; exit 1; }
for c in "${names[@]}"; do
    in="$corpora/$c.bin"
    "$flosk" -kcq "$in" >"$work/$c.pak"
    "$pack" -f "$in" "$work/$c.full.pak" >/dev/null
    compress -b12 -c <"$in" >"$work/$c.Z" || [[ $? -eq 2 ]]  # 2: the .Z came out larger
    for pak in "$work/$c.pak" "$work/$c.full.pak"; do
        screen=$("$unflosk" "$pak" "$out") || fail "$c" "unflosk ended with status $? on $pak"
        cmp -s "$in" "$out" || fail "$c" "unflosk restored other bytes from $pak"
        [[ $screen == *"Unflosked To...: "* ]] || fail "$c" "unflosk did not report a restore"
        "$unflosk" "$pak" /dev/null >/dev/null || fail "$c" "unflosk into /dev/null ended with $?"
        "$flosk" -dc "$pak" | cmp -s "$in" - || fail "$c" "flosk -dc restored other bytes from $pak"
        "$flosk" -t "$pak" || fail "$c" "flosk -t ended with $? on $pak"
    done
    compress -dc "$work/$c.Z" | cmp -s "$in" - || fail "$c" "compress -dc restored other bytes"
    gzip -dc "$work/$c.Z" | cmp -s "$in" - || fail "$c" "gzip -dc restored other bytes"
    rm -f "$out"
done
echo "restored bytes checked: unflosk, flosk -d, compress -dc and gzip -dc give back every corpus"

# Peak resident set of each tool, in KiB, into the sink; unflosk's also on small files.
rss() { /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null && cat "$work/rss"; }
for c in "${names[@]}"; do
    {
        rss "$unflosk" "$work/$c.pak" /dev/null
        rss "$unflosk" "$work/$c.full.pak" /dev/null
        rss sh -c 'exec compress -dc "$1" >/dev/null' sh "$work/$c.Z"
        rss sh -c 'exec gzip -dc "$1" >/dev/null' sh "$work/$c.Z"
        rss sh -c 'exec cat "$1" >/dev/null' sh "$corpora/$c.bin"
    } | paste -sd' ' >"$work/$c.rss"
done
small=()
for size in 16000 300000; do
    head -c "$size" "$corpora/${names[0]}.bin" | "$flosk" -cq >"$work/small.pak"
    small+=("$size:$(rss "$unflosk" "$work/small.pak" /dev/null)")
done

# The timing: rounds, each with every corpus and every command side by side.
for ((round = 1; round <= rounds; round++)); do
    for c in "${names[@]}"; do
        pak="$work/$c.pak" full="$work/$c.full.pak" z="$work/$c.Z" in="$corpora/$c.bin"
        hyperfine --style none --warmup 1 --runs "$runs" --prepare "rm -f $out" \
            --export-json "$work/$c.$round.json" \
            -n "null unflosk" "$unflosk $pak /dev/null" \
            -n "null unflosk-full" "$unflosk $full /dev/null" \
            -n "null flosk-d" "$flosk -dc $pak >/dev/null" \
            -n "null flosk-t" "$flosk -t $pak" \
            -n "null compress" "compress -dc $z >/dev/null" \
            -n "null gzip" "gzip -dc $z >/dev/null" \
            -n "null cat" "cat $in >/dev/null" \
            -n "file unflosk" "$unflosk $pak $out" \
            -n "file unflosk-full" "$unflosk $full $out" \
            -n "file flosk-d" "$flosk -dc $pak >$out" \
            -n "file compress" "compress -dc $z >$out" \
            -n "file gzip" "gzip -dc $z >$out" \
            -n "file cat" "cat $in >$out" >/dev/null
    done
    echo "round $round of $rounds done" >&2
done

python3 - "$work" "$corpora" "$rounds" "$runs" "${small[*]}" "${names[@]}" <<'EOF'
import json, os, statistics, sys
work, corpora, rounds, runs, small, names = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6:]
# unflosk / compress -dc, into /dev/null and into a new file. Into a file the kernel's cost
# of writing a new file (about 60 ms for 50 MB here) caps the repetitive corpus: no goal.
goals = {"headers": (2.0, 1.5), "exec": (2.0, 1.5), "repetitive": (5.0, None), "random": (1.2, 1.2)}
CHECK_COST = 1.05  # flosk -d and -t: unflosk's time plus at most 5 %
def fmt_goal(g): return "   -" if g is None else f"{g:4.1f}"
def met(ratio, g): return "   -" if g is None else ("yes" if ratio >= g else " NO")
times = {}
for c in names:
    for r in range(1, rounds + 1):
        with open(os.path.join(work, f"{c}.{r}.json")) as f:
            for res in json.load(f)["results"]:
                times.setdefault((c, res["command"]), []).extend(res["times"])
med = lambda c, cmd: statistics.median(times[(c, cmd)])
print()
print(f"median of {rounds * runs} runs per command; MB/s of restored output (10^6 bytes/s)")
print(f"{'corpus':<11} {'stream':<6} {'into':<9} {'MB':>6} {'unflosk':>8} {'compress':>8} {'gzip':>8} {'cat':>8}"
      f" {'unflosk/compress':>16} {'goal':>5} {'met':>4}")
for c in names:
    size = os.path.getsize(os.path.join(corpora, c + ".bin"))
    for sink, goal in zip(["null", "file"], goals.get(c, (None, None))):
        for stream, cmd in (("flosk", "unflosk"), ("full", "unflosk-full")):
            mbs = {t: size / med(c, f"{sink} {t}") / 1e6 for t in (cmd, "compress", "gzip", "cat")}
            ratio = mbs[cmd] / mbs["compress"]
            into = "/dev/null" if sink == "null" else "new file"
            print(f"{c:<11} {stream:<6} {into:<9} {size / 1e6:6.1f} {mbs[cmd]:8.1f} {mbs['compress']:8.1f}"
                  f" {mbs['gzip']:8.1f} {mbs['cat']:8.1f} {ratio:16.2f} {fmt_goal(goal):>5} {met(ratio, goal):>4}")
print("stream: flosk = packed by flosk; full = packed pruning only when the dictionary is full")
print()
print(f"flosk's checked restore against unflosk on flosk's streams (time ratio; goal <= {CHECK_COST:.2f})")
print(f"{'corpus':<11} {'flosk -d >/dev/null':>20} {'flosk -t':>9} {'flosk -d >new file':>19} {'met':>4}")
for c in names:
    d_null = med(c, "null flosk-d") / med(c, "null unflosk")
    t_null = med(c, "null flosk-t") / med(c, "null unflosk")
    d_file = med(c, "file flosk-d") / med(c, "file unflosk")
    ok = "yes" if max(d_null, t_null, d_file) <= CHECK_COST else " NO"
    print(f"{c:<11} {d_null:20.3f} {t_null:9.3f} {d_file:19.3f} {ok:>4}")
print()
print("peak RSS in KiB (/usr/bin/time -f %M), restoring into /dev/null (goal: unflosk constant, <= 4096)")
print(f"{'corpus':<11} {'unflosk':>8} {'full':>8} {'compress':>8} {'gzip':>8} {'cat':>8}")
peaks = []
for c in names:
    with open(os.path.join(work, c + ".rss")) as f:
        v = [int(x) for x in f.read().split()]
    peaks += v[:2]
    print(f"{c:<11} " + " ".join(f"{x:8d}" for x in v))
for s in small.split():
    size, kib = s.split(":")
    peaks.append(int(kib))
    print(f"unflosk on a {int(size):,}-byte input: {kib} KiB")
print(f"unflosk peak RSS {min(peaks)}..{max(peaks)} KiB: {'yes' if max(peaks) <= 4096 and max(peaks) - min(peaks) <= 256 else 'NO'}")
EOF
