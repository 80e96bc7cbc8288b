#!/usr/bin/env bash
# A collection on every core: flosk's own threads on a tree of 10,000 files against the
# shell's way of using every core, `find ... -print0 | xargs -0 -P CORES -n 64 flosk ...
# -T 1`, and testing on the default threads against testing on one.
# Usage: bench/scripts/bench_tree.sh [BUILD_DIR [CORPORA_DIR [PAIRS [WORK_PARENT]]]]
#   BUILD_DIR    a build with flosk (default build)
#   CORPORA_DIR  made by bench/scripts/corpora.sh (default BUILD_DIR/corpora; built if missing)
#   PAIRS        timed pairs per line, after one warm-up pair (default 7)
#   WORK_PARENT  where the trees are made and worked on (default BUILD_DIR): its file
#                system is the one measured
# The tree: 100 folders of 100 files, sizes log-normal with a median of 13 KB (sigma 1.2,
# at most 2 MiB), each cut at a seeded offset from headers.bin, exec.bin or repetitive.bin
# in turn. Each line times its two commands in pairs, the one that goes first swapped from
# pair to pair, each on a fresh copy of the tree made before the clock starts; its figure
# is the median of the pairs' time ratios, so that the machine's drift hits both alike.
# Every packed tree is checked equal to the one -T 1 makes, every restored tree to the
# original, and -t and -l are checked to succeed.
set -euo pipefail

build=${1:-build}
corpora=${2:-$build/corpora}
pairs=${3:-7}
parent=${4:-$build}
here=$(cd "$(dirname "$0")" && pwd)
flosk=$(cd "$build" && pwd)/flosk
[[ -x $flosk ]] || { echo "missing $flosk: build the project first" >&2; exit 1; }
[[ -f $corpora/MANIFEST ]] || "$here/corpora.sh" "$corpora" >/dev/null
cores=$(nproc)

work=$(mktemp -d "$(cd "$parent" && pwd)/bench-tree.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$corpora" "$work/src" <<'PY'
import math, os, random, sys
corpora, out = sys.argv[1], sys.argv[2]
data = [open(os.path.join(corpora, n), "rb").read()
        for n in ("headers.bin", "exec.bin", "repetitive.bin")]
rng = random.Random(24)
for i in range(10000):
    size = max(64, min(int(rng.lognormvariate(math.log(13000), 1.2)), 2 << 20))
    src = data[i % 3]
    at = rng.randrange(0, len(src) - size)
    folder = os.path.join(out, f"d{i // 100:02d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"f{i % 100:02d}"), "wb") as f:
        f.write(src[at:at + size])
PY
cp -r "$work/src" "$work/pak"
"$flosk" -r -T 1 "$work/pak"

echo "bench_tree: $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -srm), $cores CPUs allowed, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "tree: $(find "$work/src" -type f | wc -l) files in $(find "$work/src" -mindepth 1 -type d | wc -l) folders," \
    "$(find "$work/src" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }') bytes," \
    "$(find "$work/pak" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }') packed;" \
    "corpora $(for c in headers exec repetitive; do sha256sum "$corpora/$c.bin" | cut -c1-12; done | paste -sd' ');" \
    "work in $(df -T "$work" | awk 'NR == 2 { print $2 }') at $work"

python3 - "$flosk" "$work" "$pairs" "$cores" <<'PY'
import os, shutil, statistics, subprocess, sys, time
flosk, work, pairs, cores = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
src, pak, run = os.path.join(work, "src"), os.path.join(work, "pak"), os.path.join(work, "run")

def shell(command, check=True):
    subprocess.run(command, shell=True, check=check, stdout=subprocess.DEVNULL)

def xargs(args):
    return f"find {run} -type f -print0 | xargs -0 -P {cores} -n 64 {flosk} {args} -T 1"

def tree_digest(root):
    out = subprocess.run(f"cd {root} && find . -type f -print0 | sort -z | xargs -0 sha256sum | sha256sum",
                         shell=True, check=True, capture_output=True, text=True).stdout
    return out.split()[0]

digests = {"src": tree_digest(src), "pak": tree_digest(pak)}

def fresh(tree):
    shutil.rmtree(run, ignore_errors=True)
    if tree is not None:
        shutil.copytree(os.path.join(work, tree), run, symlinks=True)
    os.sync()

def timed(command, tree, result):
    fresh(tree)
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    if result is not None and tree_digest(run) != digests[result]:
        sys.exit(f"{command}: the tree it left is not the {result} tree")
    return seconds

def pairs_of(a, b, tree, result):
    ta, tb, ratios = [], [], []
    for i in range(pairs + 1):  # pair 0 warms up and is not counted
        if i % 2 == 0:
            x = timed(a, tree, result); y = timed(b, tree, result)
        else:
            y = timed(b, tree, result); x = timed(a, tree, result)
        if i > 0:
            ta.append(x); tb.append(y); ratios.append(y / x)
    return statistics.median(ta), statistics.median(tb), statistics.median(ratios), min(ratios), max(ratios)

wide = cores >= 4
lines = [
    ("pack   -r", f"{flosk} -r {run}", xargs(""), "src", "pak", 1.25 if wide else 1.0),
    ("restore -dr", f"{flosk} -dr {run}", xargs("-d"), "pak", "src", 1.25 if wide else 1.0),
    ("test   -tr", f"{flosk} -tr {run}", xargs("-t"), "pak", None, 1.5 if wide else 1.0),
    ("list   -lr", f"{flosk} -lr {run}", xargs("-l"), "pak", None, 1.5 if wide else 1.0),
]
print(f"{'what':<12} {'flosk':>8} {'xargs':>8} {'xargs/flosk':>11} {'pairs range':>13} {'goal':>6} met")
for what, a, b, tree, result, goal in lines:
    t_a, t_b, r, lo, hi = pairs_of(a, b, tree, result)
    print(f"{what:<12} {t_a:8.3f} {t_b:8.3f} {r:11.2f} {lo:6.2f}-{hi:<6.2f} {goal:6.2f} {'yes' if r >= goal else 'NO'}")
goal = 0.6 * min(cores, 16)
t_a, t_b, r, lo, hi = pairs_of(f"{flosk} -tr {run}", f"{flosk} -tr -T 1 {run}", "pak", None)
print(f"{'-tr / -T 1':<12} {t_a:8.3f} {t_b:8.3f} {r:11.2f} {lo:6.2f}-{hi:<6.2f} {goal:6.2f} {'yes' if r >= goal else 'NO'}")
fresh(None)
print(f"seconds: medians of {pairs} pairs; flosk: its default threads (one per core); "
      f"xargs: find | xargs -0 -P {cores} -n 64 flosk ... -T 1;")
print("xargs/flosk: the median of the pairs' time ratios (for the last line, -T 1's / the "
      "default's), against the goal")
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
