#!/usr/bin/env bash
# Restore speed of unflosk against the classic LZW restorers, as whole processes.
# Usage: bench/scripts/bench_peers.sh [BUILD_DIR [CORPORA_DIR [ROUNDS]]]
#   BUILD_DIR    a build with unflosk and flosk (default build)
#   CORPORA_DIR  made by bench/scripts/corpora.sh (default BUILD_DIR/corpora; built if missing)
#   ROUNDS       rounds of timing (default 5); RUNS_PER_ROUND runs per command each (default 2)
# Each corpus is packed with flosk and with compress -b12. Every tool's restored bytes are
# compared with the corpus before anything is timed. Then, in each round and for each
# corpus, one hyperfine call times all commands one after another: unflosk on the .pak,
# compress -dc and gzip -dc on the .Z, and cat of the corpus itself (the floor), each into
# /dev/null and into a file in one temporary folder (removed before every run). The
# figures are medians over all rounds: MB/s (10^6 bytes) of restored output.
set -euo pipefail

build=${1:-build}
corpora=${2:-$build/corpora}
rounds=${3:-5}
runs=${RUNS_PER_ROUND:-2}
here=$(cd "$(dirname "$0")" && pwd)
unflosk=$(realpath "$build/unflosk")
flosk=$(realpath "$build/flosk")

for tool in "$unflosk" "$flosk"; do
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

echo "bench_peers: $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -srm), $(nproc) CPUs"
echo "$(hyperfine --version); $(compress -V 2>&1 | head -1); $(gzip --version | head -1)"
echo "corpora ($corpora/MANIFEST):"
sed -n '1,/^$/p' "$corpora/MANIFEST" | sed '/^$/d; s/^/  /'

# Pack, then check what every tool restores, into the sink and into the file.
fail() { echo "$1: $2" >&2; exit 1; }
for c in "${names[@]}"; do
    in="$corpora/$c.bin"
    "$flosk" -kcq "$in" >"$work/$c.pak"
    compress -b12 -c <"$in" >"$work/$c.Z" || [[ $? -eq 2 ]]  # 2: the .Z came out larger
    screen=$("$unflosk" "$work/$c.pak" "$out") || fail "$c" "unflosk ended with status $?"
    cmp -s "$in" "$out" || fail "$c" "unflosk restored other bytes"
    [[ $screen == *"Unflosked To...: "* ]] || fail "$c" "unflosk did not report a restore"
    "$unflosk" "$work/$c.pak" /dev/null >/dev/null || fail "$c" "unflosk into /dev/null ended with $?"
    compress -dc "$work/$c.Z" | cmp -s "$in" - || fail "$c" "compress -dc restored other bytes"
    gzip -dc "$work/$c.Z" | cmp -s "$in" - || fail "$c" "gzip -dc restored other bytes"
    rm -f "$out"
done
echo "restored bytes checked: unflosk, compress -dc and gzip -dc give back every corpus"

# Peak resident set of each tool, in KiB, into the sink.
rss() { /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null && cat "$work/rss"; }
for c in "${names[@]}"; do
    {
        rss "$unflosk" "$work/$c.pak" /dev/null
        rss sh -c 'exec compress -dc "$1" >/dev/null' sh "$work/$c.Z"
        rss sh -c 'exec gzip -dc "$1" >/dev/null' sh "$work/$c.Z"
        rss sh -c 'exec cat "$1" >/dev/null' sh "$corpora/$c.bin"
    } | paste -sd' ' >"$work/$c.rss"
done

# The timing: rounds, each with every corpus and every command side by side.
for ((round = 1; round <= rounds; round++)); do
    for c in "${names[@]}"; do
        pak="$work/$c.pak" z="$work/$c.Z" in="$corpora/$c.bin"
        hyperfine --style none --warmup 1 --runs "$runs" --prepare "rm -f $out" \
            --export-json "$work/$c.$round.json" \
            -n "null unflosk" "$unflosk $pak /dev/null" \
            -n "null compress" "compress -dc $z >/dev/null" \
            -n "null gzip" "gzip -dc $z >/dev/null" \
            -n "null cat" "cat $in >/dev/null" \
            -n "file unflosk" "$unflosk $pak $out" \
            -n "file compress" "compress -dc $z >$out" \
            -n "file gzip" "gzip -dc $z >$out" \
            -n "file cat" "cat $in >$out" >/dev/null
    done
    echo "round $round of $rounds done" >&2
done

python3 - "$work" "$corpora" "$rounds" "$runs" "${names[@]}" <<'EOF'
import json, os, statistics, sys
work, corpora, rounds, runs, names = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5:]
goals = {"headers": (2.0, 1.5), "exec": (2.0, 1.5), "repetitive": (5.0, 5.0), "random": (1.2, 1.2)}
tools = ["unflosk", "compress", "gzip", "cat"]
print()
print(f"median of {rounds * runs} runs per command; MB/s of restored output (10^6 bytes/s)")
print(f"{'corpus':<11} {'into':<9} {'MB':>6} {'unflosk':>8} {'compress':>8} {'gzip':>8} {'cat':>8}"
      f" {'unflosk/compress':>16} {'goal':>5} {'met':>4}")
for c in names:
    size = os.path.getsize(os.path.join(corpora, c + ".bin"))
    times = {}
    for r in range(1, rounds + 1):
        with open(os.path.join(work, f"{c}.{r}.json")) as f:
            for res in json.load(f)["results"]:
                times.setdefault(res["command"], []).extend(res["times"])
    for sink, goal in zip(["null", "file"], goals.get(c, (0, 0))):
        mbs = {t: size / statistics.median(times[f"{sink} {t}"]) / 1e6 for t in tools}
        ratio = mbs["unflosk"] / mbs["compress"]
        into = "/dev/null" if sink == "null" else "a file"
        print(f"{c:<11} {into:<9} {size / 1e6:6.1f} " + " ".join(f"{mbs[t]:8.1f}" for t in tools)
              + f" {ratio:16.2f} {goal:5.1f} {'yes' if ratio >= goal else 'NO':>4}")
print()
print("peak RSS in KiB (/usr/bin/time -f %M), restoring into /dev/null")
print(f"{'corpus':<11} {'unflosk':>8} {'compress':>8} {'gzip':>8} {'cat':>8}")
for c in names:
    with open(os.path.join(work, c + ".rss")) as f:
        print(f"{c:<11} " + " ".join(f"{int(v):8d}" for v in f.read().split()))
EOF
