#!/usr/bin/env python3
"""The WebAssembly restore core against the native one: bench/core_bench.c, the same
source built natively (BUILD/bench/core_bench) and as a WebAssembly module
(WASM_BUILD/core_bench, built as the page's module is), restores the same packed bytes
from memory into a sink that only counts them, natively, under Node
(bench/core_bench_node.js) and in a worker of headless Chromium
(bench/core_bench_worker.js, over chromedriver as web/tests/browser_test.py drives it).
Usage: bench/scripts/bench_core.py [BUILD [WASM_BUILD [CORPORA [ROUNDS [RUNS]]]]]
  defaults: build, build-wasm, BUILD/corpora (bench/scripts/corpora.sh), 5 rounds, 5 runs
Run it pinned, as `taskset -c 1-4 bench/scripts/bench_core.py`: the native program, Node
and Chromium all inherit that. Each corpus is packed by flosk -kcq; in each round, each
of the three restores it 2 times to warm up, then RUNS times, one after another in an
order that turns from round to round; only the restore call is timed, by the module (or
the program) itself, and every run must end FLOSK_OK with the corpus's length (the
stream's check verifies its CRC-32). Each is timed whole (flosk_restore) and through a
restorer context in 64 KiB pieces. Prints the medians' MB/s (10^6 restored bytes a
second) and the median over the rounds of each round's time ratio (median WebAssembly
run / median native run) against the goal: at most 1.2. The native library's CRC-32 is
libdeflate's, the module's the portable tables (include/flosk.h): part of the gap.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.dirname(os.path.dirname(here))
sys.path.insert(0, os.path.join(source, "web", "tests"))
import browser_test as bt  # noqa: E402  (the WebDriver and server helpers)

GOAL = 1.2  # WebAssembly time / native time, at most
WARMUPS = 2
MODES = (("whole", 0), ("64 KiB", 1 << 16))

build = sys.argv[1] if len(sys.argv) > 1 else "build"
wasm_build = sys.argv[2] if len(sys.argv) > 2 else "build-wasm"
corpora = sys.argv[3] if len(sys.argv) > 3 else os.path.join(build, "corpora")
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
runs = int(sys.argv[5]) if len(sys.argv) > 5 else 5
native = os.path.join(build, "bench", "core_bench")
module = os.path.join(wasm_build, "core_bench")
for f in (native, os.path.join(build, "flosk"), os.path.join(module, "core_bench.js")):
    if not os.path.exists(f):
        sys.exit(f"missing {f}: build the project natively and with emcmake first")
if not os.path.exists(os.path.join(corpora, "MANIFEST")):
    subprocess.run([os.path.join(here, "corpora.sh"), corpora], check=True, stdout=subprocess.DEVNULL)
names = [c for c in ("headers", "exec", "repetitive", "random")
         if os.path.exists(os.path.join(corpora, c + ".bin"))]


def sha256_prefix(path):
    """The first 12 hex digits of the file's SHA-256, as the shell scripts print it."""
    return subprocess.run(["sha256sum", path], check=True, capture_output=True, text=True).stdout[:12]


def result(line, what):
    got = json.loads(line) if isinstance(line, str) else line
    if "error" in got:
        sys.exit(f"{what}: {got['error']}")
    return got


# The worker's side of the page: one worker for the whole run, answering each message.
IN_WORKER = """
const [url, runs, piece, warmups, done] = arguments;
if (!window.coreWorker) window.coreWorker = new Worker('core_bench_worker.js');
window.coreWorker.onmessage = (e) => done(e.data);
window.coreWorker.onerror = (e) => done({error: 'the worker failed: ' + e.message});
window.coreWorker.postMessage({url, runs, piece, warmups});
"""

served = tempfile.mkdtemp(prefix="bench_core.")
server = browser = None
try:
    for f in ("core_bench.js", "core_bench.wasm"):
        shutil.copy(os.path.join(module, f), served)
    shutil.copy(os.path.join(source, "bench", "core_bench_worker.js"), served)
    sizes, prefix = {}, {}
    for c in names:
        original = os.path.join(corpora, c + ".bin")
        with open(os.path.join(served, c + ".pak"), "wb") as out:
            subprocess.run([os.path.join(build, "flosk"), "-kcq", original], stdout=out, check=True)
        sizes[c], prefix[c] = os.path.getsize(original), sha256_prefix(original)
    bt.SITE, bt.WAIT = served, 900
    server = bt.Server()
    browser = bt.Browser()
    browser.go(server.url)

    def run_native(c, piece):
        return result(subprocess.run([native, os.path.join(served, c + ".pak"), str(runs), str(piece),
                                      str(WARMUPS)], check=True, capture_output=True, text=True).stdout,
                      f"native {c}")

    def run_node(c, piece):
        return result(subprocess.run(["node", os.path.join(source, "bench", "core_bench_node.js"), module,
                                      os.path.join(served, c + ".pak"), str(runs), str(piece), str(WARMUPS)],
                                     check=True, capture_output=True, text=True).stdout, f"Node {c}")

    def run_worker(c, piece):
        return result(browser.run_async(IN_WORKER, c + ".pak", runs, piece, WARMUPS), f"worker {c}")

    envs = (("native", run_native), ("node", run_node), ("worker", run_worker))
    times = {}  # (corpus, mode, env) -> [[ms of each run] for each round]
    for r in range(rounds):
        order = envs[r % 3:] + envs[:r % 3]
        for c in names:
            for mode, piece in MODES:
                for env, run in order:
                    got = run(c, piece)
                    if got["restored"] != sizes[c]:
                        sys.exit(f"{env} {c}: restored {got['restored']} bytes, not {sizes[c]}")
                    times.setdefault((c, mode, env), []).append(got["ms"])
        print(f"round {r + 1} of {rounds} done", file=sys.stderr)
finally:
    if browser:
        browser.close()
    if server:
        server.close()
    shutil.rmtree(served, ignore_errors=True)

print(f"bench_core: {rounds} rounds of {runs} runs after {WARMUPS} warm-ups, the order of native, Node and"
      f" worker turning each round; CPUs allowed: {sorted(os.sched_getaffinity(0))}")
print(f"node {subprocess.run(['node', '--version'], capture_output=True, text=True).stdout.strip()};"
      f" {subprocess.run(['chromium', '--version'], capture_output=True, text=True).stdout.strip()}")
print(f"{'corpus':<11} {'sha256':<12} {'restore':<7} {'MB':>6} {'native':>8} {'node':>8} {'worker':>8}"
      f" {'node/native':>11} {'range':>9} {'worker/native':>13} {'range':>9} {'goal':>5} {'met':>4}")
for c in names:
    for mode, _ in MODES:
        med = {env: [statistics.median(t) for t in times[(c, mode, env)]] for env, _ in envs}
        mbs = {env: sizes[c] / statistics.median(m) / 1e3 for env, m in med.items()}
        ratio = {env: [w / n for w, n in zip(med[env], med["native"])] for env in ("node", "worker")}
        rn, rw = statistics.median(ratio["node"]), statistics.median(ratio["worker"])
        print(f"{c:<11} {prefix[c]:<12} {mode:<7} {sizes[c] / 1e6:6.1f} {mbs['native']:8.1f} {mbs['node']:8.1f}"
              f" {mbs['worker']:8.1f} {rn:11.2f} {min(ratio['node']):4.2f}-{max(ratio['node']):4.2f}"
              f" {rw:13.2f} {min(ratio['worker']):4.2f}-{max(ratio['worker']):4.2f} {GOAL:5.1f}"
              f" {'yes' if max(rn, rw) <= GOAL else ' NO':>4}")
print("MB/s: 10^6 restored bytes a second, from the median run; X/native: median over the rounds of the"
      f" round's median time ratio (goal: at most {GOAL})")
