// bench/core_bench_worker.js -- bench/core_bench.c's WebAssembly module in a worker, served
// beside core_bench.js and core_bench.wasm. A message {url, runs, piece, warmups} fetches
// the packed bytes at url, restores them from the module's memory warmups times, then runs
// times, and is answered with {restored, ms: [...]} (or {error}). Only the restore call is
// timed (by the module itself); the module is loaded once for every message.
'use strict';
importScripts('core_bench.js');
const loading = createCoreBench();

onmessage = async (e) => {
  const {url, runs, piece, warmups} = e.data;
  let m = null;
  let at = 0;
  let restored = 0;
  try {
    m = await loading;
    const packed = new Uint8Array(await (await fetch(url)).arrayBuffer());
    at = m._malloc(packed.length);
    restored = m._malloc(8);
    m.HEAPU8.set(packed, at);
    const once = () => {
      const ms = m._core_bench_restore(at, packed.length, piece, restored);
      if (ms < 0) throw new Error(url + ': the restore did not end FLOSK_OK');
      return [ms, m.HEAPF64[restored / 8]];
    };
    let count = -1;
    for (let i = 0; i < warmups; i++) count = once()[1];
    const times = [];
    for (let i = 0; i < runs; i++) {
      const [ms, again] = once();
      if (count >= 0 && again !== count) throw new Error(url + ': run ' + (i + 1) + ' restored otherwise');
      count = again;
      times.push(ms);
    }
    postMessage({restored: count, ms: times});
  } catch (err) {
    postMessage({error: String(err)});
  } finally {
    if (m) {
      m._free(at);
      m._free(restored);
    }
  }
};
