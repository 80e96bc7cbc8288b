#!/usr/bin/env python3
"""Two commands timed in alternating pairs, for before/after tables on one machine.
Usage: bench/scripts/bench_ab.py PAIRS 'COMMAND A' 'COMMAND B'
Each command runs through the shell with its output discarded, once each to warm up, then
PAIRS pairs, the one that goes first swapped each pair, so that the machine's drift hits
both alike. Prints the median wall time of each, and the median over the pairs of B's
time / A's (below 1: B is faster). A command that fails ends the script.
Example: bench/scripts/bench_ab.py 11 'taskset -c 3 OLD/unflosk X.pak /dev/null' \\
             'taskset -c 3 build/unflosk X.pak /dev/null'
"""
import statistics
import subprocess
import sys
import time


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[1])
    pairs, a, b = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    timed(a)
    timed(b)
    times_a, times_b, ratios = [], [], []
    for i in range(pairs):
        if i % 2:
            ta = timed(a)
            tb = timed(b)
        else:
            tb = timed(b)
            ta = timed(a)
        times_a.append(ta)
        times_b.append(tb)
        ratios.append(tb / ta)
    print(f"A {statistics.median(times_a) * 1e3:.1f} ms  B {statistics.median(times_b) * 1e3:.1f} ms"
          f"  B/A {statistics.median(ratios):.3f} (pairs {min(ratios):.3f}-{max(ratios):.3f}, {pairs})")


if __name__ == "__main__":
    main()
