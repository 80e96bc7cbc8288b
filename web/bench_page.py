#!/usr/bin/env python3
"""web/bench_page.py -- restoring and packing in the page against the native programs: a
benchmark, not a test.

    web/bench_page.py SITE BUILD ROUNDS PACKED...

For each packed file, ROUNDS interleaved rounds of four runs: `BUILD/unflosk PACKED OUT`
as a whole process, the same file restored on the page in headless Chromium, then OUT
packed by one thread natively (`BUILD/flosk -T 1 -c`, or, with no -T, BUILD/bench/pack_file
-t 1: the same stream without the check that flosk writes after it) and on the page. The
page's time runs from its worker's start on the file to the download on offer (the
result's file closed in the origin-private file system and made a blob: URL). Prints the
median MB/s of restored bytes (of OUT) for each and the ratio page time / native time;
each page result is checked against the native output by its SHA-256, hashed in the page.
"""
import hashlib
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'tests'))
import browser_test as bt  # noqa: E402  (the WebDriver and server helpers)

# The one result on the page once it has one: its state, elapsed time and whether the
# origin-private file system held it.
RESULT = """
const e = document.querySelector('#results > li');
if (!e || e.dataset.state === 'working') return null;
return [e.dataset.state, Number(e.dataset.elapsedMs || -1),
        document.getElementById('storage-note').hidden];
"""

HASH = """
const done = arguments[arguments.length - 1];
const a = document.querySelector('#results a[download]');
fetch(a.href).then((r) => r.arrayBuffer()).then((b) => crypto.subtle.digest('SHA-256', b))
  .then((d) => done([...new Uint8Array(d)].map((x) => x.toString(16).padStart(2, '0')).join('')))
  .catch((e) => done('failed: ' + e));
"""


def sha256(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            h.update(block)
    return h.hexdigest()


def one_thread_packer(build):
    """The native one-thread pack as argv for IN and OUT, and its name."""
    flosk = os.path.join(build, 'flosk')
    probe = subprocess.run([flosk, '-T', '1', '-c'], input=b'x', capture_output=True)
    if probe.returncode == 0:
        return (lambda src, dst: ['sh', '-c', '"$0" -T 1 -c "$1" > "$2"', flosk, src, dst],
                'flosk -T 1')
    pack_file = os.path.join(build, 'bench', 'pack_file')
    return (lambda src, dst: [pack_file, '-t', '1', src, dst], 'pack_file -t 1 (no -T here)')


def timed(argv):
    started = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - started


def on_page(browser, server, path, packing, digest):
    browser.go(server.url)
    if packing:
        browser.click('#pack')
    browser.choose(os.path.abspath(path))
    deadline = time.monotonic() + bt.WAIT
    while True:
        got = browser.run(RESULT)
        if got:
            break
        if time.monotonic() > deadline:
            raise SystemExit('the page did not finish %s' % path)
        time.sleep(0.02)
    state, elapsed, stored = got
    if state not in ('restored', 'packed') or elapsed < 0:
        raise SystemExit('the page ended %s as %s' % (path, state))
    if not stored:
        raise SystemExit('the page kept %s in memory, not in its file system' % path)
    if browser.run_async(HASH) != digest:
        raise SystemExit('the page gave other bytes than the native program: ' + path)
    return elapsed / 1000


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    site, build, rounds, packed = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    bt.SITE = site
    bt.WAIT = 900
    pack_argv, pack_name = one_thread_packer(build)
    server = bt.Server()
    browser = bt.Browser()
    try:
        print('native packing: %s' % pack_name)
        print('%-22s %-8s %10s %12s %12s %10s' % ('file', 'what', 'out MB', 'native MB/s',
                                                  'page MB/s', 'page/native'))
        for path in packed:
            out = path + '.bench-out'
            repacked = path + '.bench-repacked'
            times = {'restore': ([], []), 'pack': ([], [])}
            digests = {}
            for _ in range(rounds):
                times['restore'][0].append(timed([os.path.join(build, 'unflosk'), path, out]))
                if 'restore' not in digests:
                    digests['restore'] = sha256(out)
                    # What the page's packer writes: flosk's stream and its check.
                    with open(repacked, 'wb') as f:
                        subprocess.run([os.path.join(build, 'flosk'), '-c', out], stdout=f,
                                       check=True)
                    digests['pack'] = sha256(repacked)
                times['restore'][1].append(on_page(browser, server, path, False,
                                                   digests['restore']))
                times['pack'][0].append(timed(pack_argv(out, repacked + '.native')))
                times['pack'][1].append(on_page(browser, server, out, True, digests['pack']))
            mb = os.path.getsize(out) / 1e6
            for what, (native, page) in times.items():
                n, p = statistics.median(native), statistics.median(page)
                print('%-22s %-8s %10.1f %12.1f %12.1f %10.2f' % (
                    os.path.basename(path), what, mb, mb / n, mb / p, p / n))
            for f in (out, repacked, repacked + '.native'):
                os.remove(f)
    finally:
        browser.close()
        server.close()


if __name__ == '__main__':
    main()
