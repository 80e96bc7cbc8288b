#!/usr/bin/env python3
"""web/bench_page.py -- restore speed in the page's worker against native unflosk: a
benchmark, not a test.

    web/bench_page.py SITE UNFLOSK ROUNDS PACKED...

For each packed file, ROUNDS interleaved rounds: `unflosk PACKED OUT` as a whole process
(into a file beside PACKED), then the same file chosen on the page in headless Chromium,
timed from the worker's start on the file to the finished Blob on the page. Prints the
median MB/s of restored output for each and the ratio native / page; each page result is
checked against the native output by its SHA-256, hashed in the page.
"""
import hashlib
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'tests'))
import browser_test as bt  # noqa: E402  (the WebDriver and server helpers)


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    site, unflosk, rounds, packed = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    bt.SITE = site
    bt.WAIT = 600
    server = bt.Server()
    browser = bt.Browser()
    try:
        print('%-28s %12s %14s %14s %8s' % ('file', 'restored MB', 'native MB/s', 'page MB/s',
                                            'ratio'))
        for path in packed:
            out = path + '.bench-out'
            native, page = [], []
            digest = None
            for _ in range(rounds):
                started = time.perf_counter()
                subprocess.run([unflosk, path, out], check=True, stdout=subprocess.DEVNULL)
                native.append(time.perf_counter() - started)
                size = os.path.getsize(out)
                if digest is None:
                    with open(out, 'rb') as f:
                        digest = hashlib.sha256(f.read()).hexdigest()
                browser.go(server.url)
                browser.choose(os.path.abspath(path))
                deadline = time.monotonic() + bt.WAIT
                while True:
                    link, status = browser.run(
                        "return [document.querySelector('a[download]') !== null,"
                        " document.getElementById('status').textContent]")
                    if link:
                        break
                    if status.startswith('flosk:') or time.monotonic() > deadline:
                        raise SystemExit('the page did not restore %s: %s' % (path, status))
                    time.sleep(0.05)
                page.append(int(browser.run(
                    "return document.getElementById('result').dataset.elapsedMs")) / 1000)
                if browser.run_async(bt.HASH) != digest:
                    raise SystemExit('the page restored other bytes than unflosk: ' + path)
            os.remove(out)
            mb = size / 1e6
            n, p = mb / statistics.median(native), mb / statistics.median(page)
            print('%-28s %12.1f %14.1f %14.1f %8.2f' % (os.path.basename(path), mb, n, p, n / p))
    finally:
        browser.close()
        server.close()


if __name__ == '__main__':
    main()
