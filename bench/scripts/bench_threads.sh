#!/usr/bin/env bash
# What -T buys: packing a 1 GB file on the default threads (one per core), on one and on
# four (the library's default); and
# restoring a tree of 10,000 small packed files one at a time and on one per core, beside
# gzip -dr on the same tree's .gz files. Medians of ROUNDS runs (default 3), each output
# removed first; every restored tree is compared with the original.
#   bench/scripts/bench_threads.sh [BUILD_DIR [CORPORA_DIR [ROUNDS]]]
set -euo pipefail
build=${1:-build}
corpora=${2:-$build/corpora}
rounds=${3:-3}
flosk=$(cd "$build" && pwd)/flosk
[ -f "$corpora/headers.bin" ] || bench/scripts/corpora.sh "$corpora" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() {  # COMMAND...: wall seconds of one run
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
timed() {  # LABEL PREPARE COMMAND...: the median of ROUNDS runs, PREPARE before each
  local label=$1 prepare=$2
  shift 2
  local t
  t=$(for _ in $(seq "$rounds"); do eval "$prepare"; seconds "$@"; done | median)
  printf '%-40s %8.2f s\n' "$label" "$t"
}

# 1 GB: the corpora, over and over.
big=$work/big.bin
while [ "$(stat -c %s "$big" 2>/dev/null || echo 0)" -lt 1000000000 ]; do
  cat "$corpora/headers.bin" "$corpora/exec.bin" "$corpora/repetitive.bin" >> "$big"
done
truncate -s 1000000000 "$big"
echo "packing $(stat -c %s "$big") bytes on $(nproc) cores"
timed "flosk -c (default: one per core)" "" sh -c "\"$flosk\" -c \"$big\" > \"$work/big.pak\""
timed "flosk -c -T 1" "" sh -c "\"$flosk\" -c -T 1 \"$big\" > \"$work/big.pak\""
timed "flosk -c -T 4" "" sh -c "\"$flosk\" -c -T 4 \"$big\" > \"$work/big.pak\""
rm -f "$big" "$work/big.pak"

# 10,000 small files: pieces of the corpora, 1 to 20 KB each.
src=$work/src
mkdir -p "$src"
python3 - "$corpora" "$src" <<'PY'
import os, random, sys
corpora, out = sys.argv[1], sys.argv[2]
data = b"".join(open(os.path.join(corpora, n), "rb").read() for n in ("headers.bin", "exec.bin"))
rng = random.Random(7)
for i in range(10000):
    size = rng.randint(1000, 20000)
    at = rng.randrange(0, len(data) - size)
    folder = os.path.join(out, f"d{i // 500:02d}")
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, f"f{i:05d}"), "wb").write(data[at:at + size])
PY
cp -r "$src" "$work/pak" && "$flosk" -r -T 1 "$work/pak"
cp -r "$src" "$work/gz" && gzip -r "$work/gz"
echo "restoring $(find "$work/pak" -type f | wc -l) files ($(du -sb "$work/pak" | cut -f1) packed bytes)"
for t in 1 0; do
  timed "flosk -dr -T $t" "rm -rf \"$work/run\"; cp -r \"$work/pak\" \"$work/run\"" "$flosk" -dr -T "$t" "$work/run"
  diff -r "$src" "$work/run"
done
timed "gzip -dr" "rm -rf \"$work/run\"; cp -r \"$work/gz\" \"$work/run\"" gzip -dr "$work/run"
diff -r "$src" "$work/run"
