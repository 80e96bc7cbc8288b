#!/usr/bin/env python3
"""web/bench_memory.py -- the tab's memory while the page restores a large result: a
measurement, not a test.

    web/bench_memory.py SITE BUILD [SIZE_MB]

Makes SIZE_MB (default 1000) MB of numbered text lines, packs them with BUILD/flosk (its
check verifies the restored bytes), has the page restore the packed file in headless
Chromium, and samples every 20 ms, from the choice to the download on offer, the memory
of Chromium's processes as Linux counts it (/proc/PID/smaps_rollup): the tab's renderer
(the page and its worker run there), and the browser's own process (where blobs in
memory would be). Prints the peak resident and proportional set sizes of each, and the
size of the result in the origin-private file system.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'tests'))
import browser_test as bt  # noqa: E402  (the WebDriver and server helpers)


def descendants(pid):
    """Every process under pid, by /proc's parent links."""
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as f:
                parent = int(f.read().rsplit(')', 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in children.get(p, []):
            found.append(c)
            todo.append(c)
    return found


def kind_of(pid):
    """Chromium's name for the process (renderer, gpu-process, ...; browser for its main
    one), or None for another program. Chromium rewrites its command line into one
    string, so it is searched as a whole."""
    try:
        with open('/proc/%d/cmdline' % pid, 'rb') as f:
            line = f.read().replace(b'\0', b' ')
    except OSError:
        return None
    if b'chromium' not in line.split(b' ')[0]:
        return None
    match = re.search(rb'--type=(\S+)', line)
    return match.group(1).decode() if match else 'browser'


def memory(pid):
    """(Rss, Pss) in bytes, or None once the process is gone."""
    try:
        with open('/proc/%d/smaps_rollup' % pid) as f:
            fields = dict(line.split(':', 1) for line in f if ':' in line and
                          not line.startswith('0'))
    except OSError:
        return None
    return tuple(int(fields[k].split()[0]) * 1024 for k in ('Rss', 'Pss'))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    site, build = sys.argv[1], sys.argv[2]
    size = int(float(sys.argv[3]) * 1e6) if len(sys.argv) > 3 else 1000 * 1000 * 1000
    bt.SITE = site
    bt.WAIT = 900
    work = tempfile.mkdtemp(prefix='flosk-memory-')
    try:
        block = b''.join(b'%08d the quick brown fox jumps over the lazy dog %d\n' % (i, i % 977)
                         for i in range(20000))
        original = os.path.join(work, 'large')
        with open(original, 'wb') as f:
            left = size
            while left > 0:
                f.write(block[:left])
                left -= min(left, len(block))
        packed = os.path.join(work, 'large.pak')
        with open(packed, 'wb') as f:
            subprocess.run([os.path.join(build, 'flosk'), '-c', original], stdout=f, check=True)
        os.remove(original)

        server = bt.Server()
        browser = bt.Browser()
        try:
            browser.go(server.url)
            peaks = {}
            stop = threading.Event()

            def sample():
                while not stop.is_set():
                    for pid in descendants(browser.driver.pid):
                        kind = kind_of(pid)
                        if kind not in ('renderer', 'browser'):
                            continue
                        m = memory(pid)
                        if m is None:
                            continue
                        key = (kind, pid)
                        old = peaks.get(key, (0, 0))
                        peaks[key] = (max(old[0], m[0]), max(old[1], m[1]))
                    time.sleep(0.02)

            sampler = threading.Thread(target=sample)
            sampler.start()
            started = time.monotonic()
            browser.choose(packed)
            while True:
                state = browser.run("const e = document.querySelector('#results > li');"
                                    "return e && e.querySelector('a[download]') ? e.dataset.state"
                                    " : e && e.dataset.state !== 'working' ? e.dataset.state : null")
                if state:
                    break
                time.sleep(0.05)
            elapsed = time.monotonic() - started
            stop.set()
            sampler.join()
            stored = browser.run_async(bt.STORED)
            status = browser.run("return document.querySelector('#results .status').textContent")
        finally:
            browser.close()
            server.close()
        print('packed %d bytes, restored %d bytes in %.1f s: %s' % (
            os.path.getsize(packed), size, elapsed, state))
        print(status)
        print('in the private file system: %r' % stored['files'])
        for (kind, pid), (rss, pss) in sorted(peaks.items()):
            print('%-9s pid %-7d peak RSS %7.1f MB, peak PSS %7.1f MB' % (kind, pid, rss / 1e6,
                                                                         pss / 1e6))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
