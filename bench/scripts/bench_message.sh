#!/usr/bin/env bash
# A 1 KiB message restored and packed by a reused context, beside the one-shot calls and
# zlib's uncompress and compress on the same bytes (bench/message_bench). The benchmark
# runs ROUNDS times on one core; each figure is the best of the rounds' medians, since a
# shared machine only ever adds time. The goals: restore in 2 us, pack in 4 us.
#   bench/scripts/bench_message.sh [BUILD_DIR [ROUNDS [CPU]]]
set -euo pipefail
build=${1:-build}
rounds=${2:-10}
cpu=${3:-1}
bench="$build/bench/message_bench"
[[ -x $bench ]] || { echo "missing $bench: build the project first" >&2; exit 1; }

for _ in $(seq "$rounds"); do
  taskset -c "$cpu" "$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    2>/dev/null | awk '$1 ~ /_median$/ { sub(/_median$/, "", $1); print $1, $2 }'
done | awk '
  { if (!($1 in best) || $2 < best[$1]) best[$1] = $2; if (!($1 in order)) order[$1] = n++ }
  END {
    goal["restorer_reused"] = 2000; goal["packer_reused"] = 4000
    for (name in order) names[order[name]] = name
    printf "%-18s %9s %9s\n", "benchmark", "ns", "goal"
    for (i = 0; i < n; ++i) {
      name = names[i]
      g = name in goal ? sprintf("%d %s", goal[name], best[name] <= goal[name] ? "met" : "NOT met") : ""
      printf "%-18s %9d %9s\n", name, best[name], g
    }
  }'
