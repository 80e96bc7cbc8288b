#!/usr/bin/env python3
"""Runs bench/lib_bench (after bench/scripts/corpora.sh) and prints, per corpus, the median
times and what they say against the library's goals:
  flosk_restore / (fast decoder + CRC)      goal <= 1.05 (restore_checked must be on the
                                            fast decoder for this one)
  flosk_restore / (restore_checked + CRC)   the library's own layer over what it calls
  check cost of a restore, of a pack        goal <= 5 % (CRC of the restored bytes, and
                                            flosk_pack against --no-check)
  flosk_restorer_64k / flosk_restore        goal <= 1.03 (a restorer context given 64 KiB
                                            at a time into 64 KiB of room; in instructions,
                                            which the machine's load does not move:
                                            bench/scripts/bench_context.sh)
Usage: bench/scripts/bench_lib.py [BUILD_DIR [REPETITIONS]]
"""

import json
import os
import subprocess
import sys

build = sys.argv[1] if len(sys.argv) > 1 else "build"
repetitions = sys.argv[2] if len(sys.argv) > 2 else "5"
out = subprocess.run([os.path.join(build, "bench", "lib_bench"), "--benchmark_format=json",
                      f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true"],
                     check=True, capture_output=True, text=True,
                     env={**os.environ, "UNFLOSK_CORPORA": os.environ.get("UNFLOSK_CORPORA", os.path.join(build, "corpora"))})
report = json.loads(out.stdout[:out.stdout.rindex("}") + 1])
medians = {}
for b in report["benchmarks"]:
    if b.get("aggregate_name") == "median":
        row, corpus = b["run_name"].split("/")[:2]
        medians.setdefault(corpus, {})[row] = b["real_time"]
print(out.stdout[out.stdout.rindex("}") + 1:].strip())
for corpus, m in medians.items():
    restore = m["flosk_restore"]
    print(f"{corpus}: fast decoder {m['fast_decode']:.1f} ms, restore_checked {m['restore_checked']:.1f} ms, "
          f"CRC {m['crc32']:.2f} ms (tables {m['crc32_tables']:.2f} ms), flosk_restore {restore:.1f} ms")
    print(f"  flosk_restore / (fast decoder + CRC)     {restore / (m['fast_decode'] + m['crc32']):.3f}  goal <= 1.05")
    print(f"  flosk_restore / (restore_checked + CRC)  {restore / (m['restore_checked'] + m['crc32']):.3f}")
    pieces = m["flosk_restorer_64k"] / restore
    print(f"  flosk_restorer_64k / flosk_restore       {pieces:.3f}  goal <= 1.03"
          f" {'yes' if pieces <= 1.03 else 'NO'}")
    print(f"  check of a restore: CRC / restore_checked {100 * m['crc32'] / m['restore_checked']:.2f} %"
          f" (tables {100 * m['crc32_tables'] / m['restore_checked']:.2f} %),"
          f" / fast decoder {100 * m['crc32'] / m['fast_decode']:.2f} %"
          f" (tables {100 * m['crc32_tables'] / m['fast_decode']:.2f} %)  goal <= 5 %")
    print(f"  pack: encoder {m['encoder']:.1f} ms, flosk_pack {m['flosk_pack']:.1f} ms, --no-check "
          f"{m['flosk_pack_no_check']:.1f} ms; check of a pack "
          f"{100 * (m['flosk_pack'] / m['flosk_pack_no_check'] - 1):+.2f} %  goal <= 5 %")
