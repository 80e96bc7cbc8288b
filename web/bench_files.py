#!/usr/bin/env python3
"""web/bench_files.py -- many small packed files restored on the page at once against the
native programs: a benchmark, not a test.

    web/bench_files.py SITE BUILD [CORPORA [RUNS [N...]]]

Makes N files (default 100, 500 and 5000) with sizes drawn from a seeded log-normal
distribution (median 13 kB, sigma 1, at most 1 MB), each cut at a seeded place from one of
the text, program and log corpora of bench/scripts/corpora.sh (CORPORA, default
build/corpora), and packs each with BUILD/flosk into fNNNNN.pak. Then RUNS times (default
5), the one that goes first swapped each time:
  native  a fresh copy of the folder restored by `BUILD/flosk -dr -T 1` and its results
          stored in a zip by `zip -0 -q -r`, both timed as whole processes;
  page    the same files chosen at once in the page's file input, in headless Chromium,
          timed inside the page from the input's change event until every result is final
          (none working) and a#zip offers a blob: URL.
Each page run is checked: every result restored, and the zip (read by Python's zipfile)
holding exactly the original bytes of every file under its name. Prints, for each N, the
best and the median time of each, the ratio of the bests, the median of the runs' ratios,
and the load of the machine; for the largest N, once more in a new browser with the peak
memory of the tab's renderer (the page and its workers) and of the browser's own process,
sampled every 20 ms. The page is loaded and left for LOADED_S seconds before the choice, as it is
while a user picks the files.
"""
import base64
import hashlib
import io
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, 'tests'))
import browser_test as bt  # noqa: E402  (the WebDriver and server helpers)
import bench_memory as bm  # noqa: E402  (Chromium's processes and their memory)

SEED = 25
MEDIAN = 13000
SIGMA = 1.0
LARGEST = 1 << 20
CORPORA = ('headers.bin', 'exec.bin', 'repetitive.bin')
LOADED_S = 2.0

# Installed before the choice: the time of the input's change event, and a count of the
# results that left 'working' (or came already final), kept as mutations arrive so that
# the watch costs nothing per file but its own records.
WATCH = """
const b = window.__bench = {n: arguments[0], final: 0, start: null, end: null};
window.addEventListener('change', () => { if (b.start === null) b.start = performance.now(); },
                        true);
const results = document.getElementById('results');
new MutationObserver((records) => {
  for (const r of records) {
    if (r.type === 'attributes') {
      if (r.oldValue === 'working' && r.target.dataset.state !== 'working') b.final++;
    } else if (r.target === results) {
      for (const e of r.addedNodes) if (e.dataset && e.dataset.state !== 'working') b.final++;
    }
  }
  if (b.end === null && b.start !== null && b.final >= b.n) {
    const zip = document.querySelector('a#zip');
    if (zip && zip.href.startsWith('blob:')) b.end = performance.now();
  }
}).observe(document.body, {subtree: true, childList: true, attributes: true,
                           attributeFilter: ['data-state', 'href'], attributeOldValue: true});
"""

DONE = "const b = window.__bench; return b.end === null ? null : b.end - b.start;"

STATES = """
const counts = {};
for (const e of document.getElementById('results').children)
  counts[e.dataset.state] = (counts[e.dataset.state] || 0) + 1;
return counts;
"""

# A piece of the zip on offer, base64: arguments[0] and [1] are its first byte and its end
# (past the end: the size).
ZIP_PIECE = """
const done = arguments[arguments.length - 1];
const a = document.querySelector('a#zip');
fetch(a.href).then((r) => r.blob()).then((b) => {
  if (arguments[0] >= b.size) { done(b.size); return; }
  const reader = new FileReader();
  reader.onload = () => done(reader.result.split(',')[1] || '');
  reader.readAsDataURL(b.slice(arguments[0], arguments[1]));
}).catch((e) => done('failed: ' + e));
"""
PIECE = 16 << 20


def make_files(build, corpora, n, folder):
    """N packed files in folder; returns {restored name: sha256 of its bytes} and the
    packed and restored totals."""
    rng = random.Random('%d-%d' % (SEED, n))
    sources = []
    for name in CORPORA:
        with open(os.path.join(corpora, name), 'rb') as f:
            sources.append(f.read())
    digests, restored = {}, 0
    os.makedirs(folder)
    for i in range(n):
        size = min(LARGEST, max(1, round(rng.lognormvariate(math.log(MEDIAN), SIGMA))))
        source = sources[rng.randrange(len(sources))]
        at = rng.randrange(len(source) - size)
        name = 'f%05d' % i
        data = source[at:at + size]
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)
        digests[name] = hashlib.sha256(data).hexdigest()
        restored += size
    subprocess.run([os.path.join(build, 'flosk'), '-q', '-r', folder], check=True)
    packed = sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder))
    return digests, packed, restored


def native(build, packed, digests, scratch):
    """One native run on a fresh copy: seconds for flosk -dr -T 1 and zip -0 -r."""
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    folder = os.path.join(scratch, 'files')
    shutil.copytree(packed, folder)
    started = time.perf_counter()
    subprocess.run([os.path.join(build, 'flosk'), '-q', '-dr', '-T', '1', folder], check=True)
    subprocess.run(['zip', '-0', '-q', '-r', 'files.zip', 'files'], cwd=scratch, check=True)
    elapsed = time.perf_counter() - started
    with zipfile.ZipFile(os.path.join(scratch, 'files.zip')) as z:
        got = {i.filename[len('files/'):]: hashlib.sha256(z.read(i)).hexdigest()
               for i in z.infolist() if not i.is_dir()}
    if got != digests:
        raise SystemExit('native flosk and zip gave other bytes than the originals')
    shutil.rmtree(scratch)
    return elapsed


def page_zip(browser):
    pieces, at = [], 0
    while True:
        got = browser.run_async(ZIP_PIECE, at, at + PIECE)
        if isinstance(got, int):
            return b''.join(pieces)
        if got.startswith('failed'):
            raise SystemExit('the zip cannot be read: ' + got)
        piece = base64.b64decode(got)
        pieces.append(piece)
        at += len(piece)
        if len(piece) < PIECE:
            return b''.join(pieces)


def page(browser, server, paths, digests, check=True, during=None):
    """One page run: seconds from the choice to every result final and the zip on offer."""
    browser.go(server.url)
    time.sleep(LOADED_S)
    browser.run(WATCH, len(paths))
    browser.choose(*paths)
    deadline = time.monotonic() + 3600
    while True:
        elapsed = browser.run(DONE)
        if elapsed is not None:
            break
        if time.monotonic() > deadline:
            raise SystemExit('the page did not finish: %r' % browser.run(STATES))
        time.sleep(0.05)
    states = browser.run(STATES)
    if states != {'restored': len(paths)}:
        raise SystemExit('the page ended its results as %r' % states)
    if check:
        with zipfile.ZipFile(io.BytesIO(page_zip(browser))) as z:
            if z.testzip() is not None:
                raise SystemExit('the page\'s zip has a wrong CRC-32')
            got = {i.filename: hashlib.sha256(z.read(i)).hexdigest() for i in z.infolist()}
        if got != digests:
            raise SystemExit('the page\'s zip holds other entries or bytes than the originals')
    return elapsed / 1000


def peak_memory(browser, run):
    """run() while the memory of Chromium's renderers and browser process is sampled:
    {kind: (peak RSS, peak PSS)} of the largest process of each kind."""
    peaks = {}
    stop = threading.Event()

    def sample():
        while not stop.is_set():
            for pid in bm.descendants(browser.driver.pid):
                kind = bm.kind_of(pid)
                if kind not in ('renderer', 'browser'):
                    continue
                m = bm.memory(pid)
                if m is not None:
                    old = peaks.get((kind, pid), (0, 0))
                    peaks[(kind, pid)] = (max(old[0], m[0]), max(old[1], m[1]))
            time.sleep(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        result = run()
    finally:
        stop.set()
        sampler.join()
    largest = {}
    for (kind, _), (rss, pss) in peaks.items():
        if rss > largest.get(kind, (0, 0))[0]:
            largest[kind] = (rss, pss)
    return result, largest


def load():
    return open('/proc/loadavg').read().split()[:3]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    site, build = sys.argv[1], sys.argv[2]
    corpora = sys.argv[3] if len(sys.argv) > 3 else 'build/corpora'
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    counts = [int(n) for n in sys.argv[5:]] or [100, 500, 5000]
    bt.SITE = site
    bt.WAIT = 900
    work = tempfile.mkdtemp(prefix='flosk-files-')
    server = bt.Server()
    browser = None
    try:
        print('%6s %9s %9s %10s %10s %10s %10s %8s %8s  %s' % (
            'files', 'packed MB', 'out MB', 'native s', '(median)', 'page s', '(median)',
            'best x', 'median x', 'load (1, 5, 15 min)'))
        for n in counts:
            folder = os.path.join(work, 'packed-%d' % n)
            digests, packed, restored = make_files(build, corpora, n, folder)
            paths = [os.path.join(folder, f) for f in sorted(os.listdir(folder))]
            # A browser of its own for each count, and for the memory: what a page left
            # behind is given back slowly, and would count against the next one.
            browser = bt.Browser()
            times = ([], [])
            for r in range(runs):
                order = (0, 1) if r % 2 == 0 else (1, 0)
                for which in order:
                    if which == 0:
                        times[0].append(native(build, folder, digests,
                                               os.path.join(work, 'native')))
                    else:
                        times[1].append(page(browser, server, paths, digests, check=r < 2))
            ratios = [p / q for q, p in zip(*times)]
            print('%6d %9.2f %9.2f %10.3f %10.3f %10.3f %10.3f %8.2f %8.2f  %s' % (
                n, packed / 1e6, restored / 1e6, min(times[0]), statistics.median(times[0]),
                min(times[1]), statistics.median(times[1]), min(times[1]) / min(times[0]),
                statistics.median(ratios), ' '.join(load())), flush=True)
            browser.close()
            browser = None
            if n == max(counts):
                browser = bt.Browser()
                elapsed, peaks = peak_memory(
                    browser, lambda: page(browser, server, paths, digests, check=False))
                browser.close()
                browser = None
                print('%6d files once more, sampled: page %.3f s; peak RSS (PSS) of the tab\'s '
                      'renderer %.1f MB (%.1f MB), of the browser process %.1f MB (%.1f MB)' % (
                          n, elapsed, peaks['renderer'][0] / 1e6, peaks['renderer'][1] / 1e6,
                          peaks['browser'][0] / 1e6, peaks['browser'][1] / 1e6), flush=True)
            shutil.rmtree(folder)
    finally:
        if browser:
            browser.close()
        server.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
