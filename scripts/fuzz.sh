#!/usr/bin/env bash
# Runs each fuzz target for SECONDS from its seed corpus; any crash, hang or leak fails.
#   scripts/fuzz.sh SECONDS [TARGET...]     (default: every target under fuzz/corpus/)
# The seed corpora are only read: new inputs and crash files go to a work directory,
# FUZZ_WORK if set (kept), else a temporary one (removed). FUZZ_BUILD names the build
# directory (default build-fuzz, configured with clang++ and UNFLOSK_FUZZ=ON);
# FUZZ_FORK=N runs N fuzzing processes per target. The build uses up to FUZZ_JOBS jobs
# (default 6: the machine is shared).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
build=${FUZZ_BUILD:-build-fuzz}

if [ -n "${FUZZ_WORK:-}" ]; then
  work=$FUZZ_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

CXX=${CXX:-clang++} cmake -S . -B "$build" -DUNFLOSK_FUZZ=ON >/dev/null
cmake --build "$build" -j "${FUZZ_JOBS:-6}" --target "${targets[@]/#/fuzz_}"

options=(-max_total_time="$seconds" -timeout=30 -print_final_stats=1)
if [ -n "${FUZZ_FORK:-}" ]; then options+=(-fork="$FUZZ_FORK"); fi

failed=()
for target in "${targets[@]}"; do
  out=$work/$target
  mkdir -p "$out/corpus"
  echo "== fuzz_$target for ${seconds} s (log: $out/log)"
  # New inputs go to the first corpus directory only; the seeds are read from the second.
  if "$build/fuzz/fuzz_$target" "${options[@]}" -artifact_prefix="$out/" \
       "$out/corpus" "fuzz/corpus/$target" >"$out/log" 2>&1; then
    grep -E '^#[0-9]+.*(DONE|cov:)' "$out/log" | tail -n 1 || true
    grep -E '^stat::number_of_executed_units' "$out/log" || true
    echo "corpus: $(find "$out/corpus" -type f | wc -l) new inputs"
  else
    echo "fuzz_$target FAILED; the end of its log:"
    tail -n 60 "$out/log"
    failed+=("$target")
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}"
  exit 1
fi
