#!/usr/bin/env python3
"""web/bench_keep.py -- what a result's own file in the origin-private file system costs
against keeping it in memory, by the size of the result: a measurement, not a test. It
is what the page's KEEP_IN_MEMORY (the size up to which a result is kept in memory) is
chosen by.

    web/bench_keep.py SITE BUILD [CORPORA [RUNS]]

For each result size (16 kB to 16 MB), makes files that restore to exactly that many
bytes (cut at seeded places from the text, program and log corpora of
bench/scripts/corpora.sh, CORPORA, default build/corpora), as many as make 64 MB of
results (at least 8, at most 400), packs them with BUILD/flosk, and has the page restore
them all at once, RUNS times each way (default 5, the one that goes first swapped each
time): with ?keep-in-memory=0 (every result written into a file of its own) and with it
just above the size (every result kept in memory). Each run is timed inside the page from
the choice until every result is final and the zip is on offer, and checked as
web/bench_files.py checks it. Prints per size the median milliseconds a file took each
way, what a file of its own adds, and that as a share of the file's time in memory, with
the load of the machine.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import hashlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, 'tests'))
sys.path.insert(0, HERE)
import browser_test as bt  # noqa: E402
import bench_files as bf  # noqa: E402

SIZES = [16 << 10, 64 << 10, 256 << 10, 1 << 20, 2 << 20, 4 << 20, 16 << 20]
TOTAL = 64 << 20


def make(build, corpora, size, folder):
    rng = random.Random('%d-%d' % (bf.SEED, size))
    sources = []
    for name in bf.CORPORA:
        with open(os.path.join(corpora, name), 'rb') as f:
            sources.append(f.read())
    os.makedirs(folder)
    digests = {}
    for i in range(max(8, min(400, TOTAL // size))):
        source = sources[rng.randrange(len(sources))]
        at = rng.randrange(len(source) - size)
        data = source[at:at + size]
        name = 'f%05d' % i
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)
        digests[name] = hashlib.sha256(data).hexdigest()
    subprocess.run([os.path.join(build, 'flosk'), '-q', '-r', folder], check=True)
    return digests


class Served:
    def __init__(self, server, query):
        self.url = server.url + query


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    site, build = sys.argv[1], sys.argv[2]
    corpora = sys.argv[3] if len(sys.argv) > 3 else 'build/corpora'
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    bt.SITE = site
    bt.WAIT = 900
    work = tempfile.mkdtemp(prefix='flosk-keep-')
    server = bt.Server()
    try:
        print('%10s %6s %12s %12s %12s %8s  %s' % ('result', 'files', 'memory ms', 'file ms',
                                                 'a file adds', 'share', 'load (1, 5, 15 min)'))
        for size in SIZES:
            folder = os.path.join(work, 'packed-%d' % size)
            digests = make(build, corpora, size, folder)
            paths = [os.path.join(folder, f) for f in sorted(os.listdir(folder))]
            ways = [Served(server, '?keep-in-memory=%d' % (size + 1)),
                    Served(server, '?keep-in-memory=0')]
            times = ([], [])
            browser = bt.Browser()
            try:
                for r in range(runs):
                    for way in ((0, 1) if r % 2 == 0 else (1, 0)):
                        times[way].append(bf.page(browser, ways[way], paths, digests,
                                                  check=r < 2) / len(paths))
            finally:
                browser.close()
            memory, stored = (statistics.median(t) * 1000 for t in times)
            print('%10s %6d %12.2f %12.2f %12.2f %7.0f%%  %s' % (
                bf_size(size), len(paths), memory, stored, stored - memory,
                100 * (stored - memory) / memory, ' '.join(bf.load())), flush=True)
            shutil.rmtree(folder)
    finally:
        server.close()
        shutil.rmtree(work, ignore_errors=True)


def bf_size(n):
    return '%d KiB' % (n >> 10) if n < 1 << 20 else '%d MiB' % (n >> 20)


if __name__ == '__main__':
    main()
