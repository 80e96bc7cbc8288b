#!/usr/bin/env bash
# Where a restore's time goes, in place: bench/split_bench, in a build of its own whose
# prune clocks its phases (UNFLOSK_PRUNE_CLOCK), on the corpora of corpora.sh; each row
# beside the goals of a prune at most 8 us and the rest at most 4.5 ns a code on text.
# Usage: bench/scripts/bench_split.sh [BUILD_DIR [CORPORA_DIR [ROUNDS]]]
#   BUILD_DIR    configured here with -DUNFLOSK_PRUNE_CLOCK=ON (default build-clock)
#   CORPORA_DIR  made by bench/scripts/corpora.sh (default build/corpora; built if missing)
#   ROUNDS       restores of each stream, the shortest printed (default 15)
# Run it pinned to one core: taskset -c 3 bench/scripts/bench_split.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build-clock}
corpora=${2:-build/corpora}
rounds=${3:-15}

cmake -S . -B "$build" -DUNFLOSK_PRUNE_CLOCK=ON -DUNFLOSK_TESTS=ON >/dev/null
cmake --build "$build" -j "${JOBS:-6}" --target split_bench >/dev/null
[[ -f $corpora/MANIFEST ]] || bench/scripts/corpora.sh "$corpora" >/dev/null

echo "bench_split: $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -srm), CPUs allowed: $(taskset -pc $$ | sed 's/.*: //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "corpora (sha256 prefix): $(sed -n '1,/^$/p' "$corpora/MANIFEST" | awk 'NF == 3 { sub(/\.bin$/, "", $1); printf "%s %s  ", $1, substr($3, 1, 12) }')"
UNFLOSK_CORPORA=$corpora "$build/bench/split_bench" "$rounds"
