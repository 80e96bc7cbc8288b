#!/usr/bin/env python3
"""Python's flosk.restore against the library's flosk_restore on the same input, the
corpus headers.bin packed as flosk packs it (about 19 MB packed, 52 MB restored): the
module's median time and the library's (bench/lib_bench, in rounds taken in turn), their
ratio against the goal of 1.10, and two restores on two threads at once against one, to
show that the module lets go of the GIL while the library works.

Usage: PYTHON bench/scripts/bench_python.py [BUILD_DIR [ROUNDS]], with a PYTHON in which
the module is installed (pip install .), after bench/scripts/corpora.sh.
"""

import json
import os
import statistics
import subprocess
import sys
import threading
import time

import flosk

build = sys.argv[1] if len(sys.argv) > 1 else "build"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
corpora = os.environ.get("UNFLOSK_CORPORA", os.path.join(build, "corpora"))
with open(os.path.join(corpora, "headers.bin"), "rb") as f:
    original = f.read()
packed = flosk.pack(original)
assert flosk.restore(packed) == original


def library_ms(row):
    out = subprocess.run(
        [os.path.join(build, "bench", "lib_bench"), f"--benchmark_filter=^{row}/headers/",
         "--benchmark_format=json", "--benchmark_repetitions=1"],
        check=True, capture_output=True, text=True, env={**os.environ, "UNFLOSK_CORPORA": corpora}).stdout
    return json.loads(out[:out.rindex("}") + 1])["benchmarks"][0]["real_time"]


def python_ms():
    start = time.perf_counter()
    flosk.restore(packed)
    return (time.perf_counter() - start) * 1000


def two_threads_ms():
    threads = [threading.Thread(target=flosk.restore, args=(packed,)) for _ in range(2)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return (time.perf_counter() - start) * 1000


times = {"python": [], "kept": [], "discarded": [], "two threads": []}
for _ in range(rounds):
    times["python"].append(python_ms())
    times["kept"].append(library_ms("flosk_restore_kept"))
    times["discarded"].append(library_ms("flosk_restore"))
    times["two threads"].append(two_threads_ms())
median = {k: statistics.median(v) for k, v in times.items()}
print(f"input: {len(packed)} bytes packed, {len(original)} restored; {rounds} rounds, medians")
print(f"  python flosk.restore                      {median['python']:8.1f} ms")
print(f"  library flosk_restore, bytes kept         {median['kept']:8.1f} ms")
print(f"  library flosk_restore, bytes discarded    {median['discarded']:8.1f} ms")
print(f"  python / library (kept)                   {median['python'] / median['kept']:8.3f}   goal <= 1.10")
print(f"  python / library (discarded)              {median['python'] / median['discarded']:8.3f}")
print(f"  two restores on two threads / one         {median['two threads'] / median['python']:8.3f}   "
      "1.0 when the GIL is let go, 2.0 when not")
