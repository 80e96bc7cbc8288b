#!/usr/bin/env bash
# What the progress display costs a restore: bench/progress_bench's restores of one packed
# stream (42 MB restored in memory through the decoder that runs use) without reports,
# with reports to a real pseudo-terminal, and with reports redirected to a file, in
# interleaved repetitions; prints each median and the display's cost against the goal.
# Usage: bench/scripts/bench_progress.sh [BUILD_DIR [REPETITIONS]]  (defaults: build, 15)
set -euo pipefail

build=${1:-build}
repetitions=${2:-15}
bench="$build/bench/progress_bench"
[[ -x $bench ]] || { echo "missing $bench: build with Google Benchmark installed" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 not found" >&2; exit 1; }

json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$bench" --benchmark_filter=Restore --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true --benchmark_min_time=0.5 \
    --benchmark_format=json --benchmark_out="$json" --benchmark_out_format=json >/dev/null
python3 - "$json" <<'EOF'
import json, statistics, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["run_name"], []).append(b["real_time"])
med = {name: statistics.median(times) for name, times in runs.items()}
names = {n.split("/")[0]: n for n in med}
base = med[names["BM_RestoreWithoutDisplay"]]
print(f"medians of {len(runs[names['BM_RestoreWithoutDisplay']])} interleaved repetitions (ms per restore)")
print(f"{'restore':<40} {'ms':>8} {'display cost':>13} {'goal':>6} {'met':>4}")
print(f"{'without reports':<40} {base:8.2f}")
for label, key in (("reports on a terminal", "BM_RestoreWithDisplayOnATerminal"),
                   ("reports redirected to a file", "BM_RestoreWithDisplayRedirectedToAFile")):
    t = med[names[key]]
    cost = t / base - 1
    print(f"{label:<40} {t:8.2f} {cost * 100:12.2f}% {'< 1%':>6} {'yes' if cost < 0.01 else ' NO':>4}")
EOF
