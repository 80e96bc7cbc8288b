#!/usr/bin/env bash
# Restore speed of unflosk against the classic LZW restorers, as whole processes.
# Usage: bench/scripts/bench_peers.sh [BUILD_DIR [CORPORA_DIR [PAIRS]]]
#   BUILD_DIR    a build with unflosk, flosk and bench/pack_file (default build)
#   CORPORA_DIR  made by bench/scripts/corpora.sh (default BUILD_DIR/corpora; built if missing)
#   PAIRS        timed pairs per comparison (default 9), after one warm-up pair
# Run it pinned, as `taskset -c 1-4 bench/scripts/bench_peers.sh`: every tool inherits that.
# Each corpus is packed three ways: by flosk (its own pruning policy), by bench/pack_file -f
# (pruning only when the dictionary is full, as the simplest compressor of the format
# would), and by compress -b12. Every tool's restored bytes are compared with the corpus
# before anything is timed. Then each comparison (unflosk on either packed file against
# compress -dc, and flosk -d and -t against unflosk, into /dev/null and into a new file in
# one temporary folder, removed before every run: writing a new file costs more than
# overwriting one) runs as pairs, one run of each side by side, the side that goes first
# swapped from pair to pair; its figure is the median of the pairs' time ratios, so that
# the machine's drift from one moment to the next hits both sides of a pair alike. Beside
# it: MB/s (10^6 bytes) of restored output (medians over the pairs), gzip -dc and cat of
# the corpus itself (the floor) once a pair, each corpus's sha256 prefix, and the peak RSS
# of each tool.
set -euo pipefail

build=${1:-build}
corpora=${2:-$build/corpora}
pairs=${3:-9}
here=$(cd "$(dirname "$0")" && pwd)
unflosk=$(realpath "$build/unflosk")
flosk=$(realpath "$build/flosk")
pack=$(realpath "$build/bench/pack_file")

for tool in "$unflosk" "$flosk" "$pack"; do
    [[ -x $tool ]] || { echo "missing $tool: build the project first" >&2; exit 1; }
done
for tool in compress gzip python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "$tool not found (apt-get install ncompress time)" >&2; exit 1; }
done
[[ -f $corpora/MANIFEST ]] || "$here/corpora.sh" "$corpora" >/dev/null
corpora=$(realpath "$corpora")

work=$(mktemp -d "${TMPDIR:-/tmp}/bench_peers.XXXXXX")
trap 'rm -rf "$work"' EXIT
out="$work/out"  # the one output file every tool writes into

names=()
for c in headers exec repetitive random; do [[ -f $corpora/$c.bin ]] && names+=("$c"); done

echo "bench_peers: $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -srm), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$(compress -V 2>&1 | head -1); $(gzip --version | head -1); CPUs allowed: $(taskset -pc $$ | sed 's/.*: //')"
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

# The timing, in pairs, and the figures.
python3 - "$work" "$corpora" "$pairs" "$unflosk" "$flosk" "${small[*]}" "${names[@]}" <<'EOF'
import os, statistics, subprocess, sys, time
work, corpora, pairs, unflosk, flosk, small, names = (sys.argv[1], sys.argv[2], int(sys.argv[3]),
                                                      sys.argv[4], sys.argv[5], sys.argv[6], sys.argv[7:])
out = os.path.join(work, "out")
# unflosk / compress -dc in speed, into /dev/null and into a new file, on both kinds of
# stream. Into a file the kernel's cost of writing a new file caps the repetitive corpus,
# and into the sink its figure says little of other files: no goal there.
GOALS = {"headers": (2.4, 1.8), "exec": (2.4, 1.8), "repetitive": (None, None), "random": (1.3, 1.3)}
CHECK_COST = 1.05  # flosk -d and -t: unflosk's time plus at most 5 %

def timed(argv, into):
    """Wall nanoseconds of one run. into: the path its standard output is opened on inside
    the timed part, as a shell's > does, or None (the tool names its own output or writes
    none). The output file is removed before every run."""
    try:
        os.remove(out)
    except FileNotFoundError:
        pass
    start = time.perf_counter_ns()
    if into is None:
        status = subprocess.call(argv, stdout=subprocess.DEVNULL)
    else:
        with open(into, "wb") as f:
            status = subprocess.call(argv, stdout=f)
    ns = time.perf_counter_ns() - start
    if status != 0:
        sys.exit(f"{' '.join(argv)} ended with status {status}")
    return ns

def sha256_prefix(path):
    """The first 12 hex digits of the file's SHA-256, as the shell scripts print it."""
    return subprocess.run(["sha256sum", path], check=True, capture_output=True, text=True).stdout[:12]

def median_pair_ratio(a, b):
    """The median over the pairs of b's time / a's: a's speed against b's."""
    return statistics.median(y / x for x, y in zip(a, b))

times = {}   # (corpus, row) -> [ns], each row's runs in pair order
ratios = {}  # (corpus, comparison) -> [time ratio of each pair]
for c in names:
    pak, full, z = (os.path.join(work, c + ext) for ext in (".pak", ".full.pak", ".Z"))
    corpus = os.path.join(corpora, c + ".bin")
    runs = {}
    for sink, dst in (("null", "/dev/null"), ("file", out)):
        runs[f"{sink} unflosk"] = ([unflosk, pak, dst], None)
        runs[f"{sink} unflosk-full"] = ([unflosk, full, dst], None)
        runs[f"{sink} compress"] = (["compress", "-dc", z], dst)
        runs[f"{sink} flosk-d"] = ([flosk, "-dc", pak], dst)
        runs[f"{sink} gzip"] = (["gzip", "-dc", z], dst)
        runs[f"{sink} cat"] = (["cat", corpus], dst)
    runs["null flosk-t"] = ([flosk, "-t", pak], None)
    # Each comparison: (the row timed as a, the row timed as b); a pair is one run of each.
    comparisons = [(f"{s} {u}", f"{s} {o}") for s in ("null", "file")
                   for u, o in (("unflosk", "compress"), ("unflosk-full", "compress"),
                                ("unflosk", "flosk-d"))] + [("null unflosk", "null flosk-t")]
    for i in range(pairs + 1):  # pair 0 warms the caches up and is not counted
        for a, b in comparisons:
            first, second = (a, b) if i % 2 == 0 else (b, a)
            t = {first: timed(*runs[first]), second: timed(*runs[second])}
            if i > 0:
                ratios.setdefault((c, a, b), []).append(t[b] / t[a])
                for row in (a, b):
                    times.setdefault((c, row), []).append(t[row])
        for row in ("null gzip", "null cat", "file gzip", "file cat"):  # the floor, once a pair
            t = timed(*runs[row])
            if i > 0:
                times.setdefault((c, row), []).append(t)
    print(f"{c}: {pairs} pairs of each comparison timed", file=sys.stderr)

med = lambda c, row: statistics.median(times[(c, row)]) / 1e9
def fmt_goal(g): return "   -" if g is None else f"{g:4.1f}"
def met(ratio, g): return "  -" if g is None else ("yes" if ratio >= g else " NO")
def spread(r): return f"{min(r):.2f}-{max(r):.2f}"
prefix = {c: sha256_prefix(os.path.join(corpora, c + ".bin")) for c in names}
print()
print(f"{pairs} pairs per comparison (unflosk and compress -dc alternating, the first swapped each pair);"
      " MB/s of restored output (10^6 bytes/s), medians over the pairs")
print(f"{'corpus':<11} {'sha256':<12} {'stream':<6} {'into':<9} {'MB':>6} {'unflosk':>8} {'compress':>8}"
      f" {'gzip':>7} {'cat':>7} {'unflosk/compress':>16} {'pairs range':>11} {'goal':>5} {'met':>4}")
for c in names:
    size = os.path.getsize(os.path.join(corpora, c + ".bin"))
    for sink, goal in zip(["null", "file"], GOALS.get(c, (None, None))):
        for stream, row in (("flosk", "unflosk"), ("full", "unflosk-full")):
            r = ratios[(c, f"{sink} {row}", f"{sink} compress")]
            ratio = statistics.median(r)
            mbs = {t: size / med(c, f"{sink} {t}") / 1e6 for t in (row, "compress", "gzip", "cat")}
            into = "/dev/null" if sink == "null" else "new file"
            print(f"{c:<11} {prefix[c]:<12} {stream:<6} {into:<9} {size / 1e6:6.1f} {mbs[row]:8.1f}"
                  f" {mbs['compress']:8.1f} {mbs['gzip']:7.1f} {mbs['cat']:7.1f} {ratio:16.2f}"
                  f" {spread(r):>11} {fmt_goal(goal):>5} {met(ratio, goal):>4}")
print("stream: flosk = packed by flosk -kcq; full = packed by bench/pack_file -f, pruning only when"
      " the dictionary is full")
print("unflosk/compress: median over the pairs of compress -dc's time / unflosk's (goal: at least)")
print()
print(f"flosk's checked restore against unflosk on flosk's streams (median of pair time ratios;"
      f" goal <= {CHECK_COST:.2f})")
print(f"{'corpus':<11} {'sha256':<12} {'flosk -d >/dev/null':>20} {'flosk -t':>9} {'flosk -d >new file':>19} {'met':>4}")
for c in names:
    d_null, t_null, d_file = (statistics.median(ratios[(c, f"{s} unflosk", f"{s} {o}")])
                              for s, o in (("null", "flosk-d"), ("null", "flosk-t"), ("file", "flosk-d")))
    ok = "yes" if max(d_null, t_null, d_file) <= CHECK_COST else " NO"
    print(f"{c:<11} {prefix[c]:<12} {d_null:20.3f} {t_null:9.3f} {d_file:19.3f} {ok:>4}")
print()
print("peak RSS in KiB (/usr/bin/time -f %M), restoring into /dev/null (goal: unflosk constant, <= 4096)")
print(f"{'corpus':<11} {'sha256':<12} {'unflosk':>8} {'full':>8} {'compress':>8} {'gzip':>8} {'cat':>8}")
peaks = []
for c in names:
    with open(os.path.join(work, c + ".rss")) as f:
        v = [int(x) for x in f.read().split()]
    peaks += v[:2]
    print(f"{c:<11} {prefix[c]:<12} " + " ".join(f"{x:8d}" for x in v))
for s in small.split():
    size, kib = s.split(":")
    peaks.append(int(kib))
    print(f"unflosk on a {int(size):,}-byte input: {kib} KiB")
print(f"unflosk peak RSS {min(peaks)}..{max(peaks)} KiB: {'yes' if max(peaks) <= 4096 and max(peaks) - min(peaks) <= 256 else 'NO'}")
EOF
