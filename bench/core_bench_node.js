// bench/core_bench_node.js -- bench/core_bench.c's WebAssembly module under Node: restores
// PACKED from the module's memory WARMUPS times, then RUNS times, and prints the same
// JSON line as the native build: {"restored": BYTES, "ms": [...]}. Only the restore call
// is timed (by the module itself), not the loading nor the copy into its memory.
//   node bench/core_bench_node.js MODULE_DIR PACKED [RUNS [PIECE [WARMUPS]]]
// (defaults 5 runs, PIECE 0: the one-shot call, 2 warm-ups).
// MODULE_DIR holds core_bench.js and core_bench.wasm (build-wasm/core_bench).
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const [dir, packedPath, runsArg, pieceArg, warmupsArg] = process.argv.slice(2);
if (!dir || !packedPath) {
  console.error('usage: node core_bench_node.js MODULE_DIR PACKED [RUNS [PIECE [WARMUPS]]]');
  process.exit(2);
}
const runs = Number(runsArg || 5);
const piece = Number(pieceArg || 0);
const warmups = Number(warmupsArg || 2);
const createCoreBench = require(path.resolve(dir, 'core_bench.js'));

createCoreBench({wasmBinary: fs.readFileSync(path.join(dir, 'core_bench.wasm'))}).then((m) => {
  const packed = fs.readFileSync(packedPath);
  const at = m._malloc(packed.length);
  const restored = m._malloc(8);
  m.HEAPU8.set(packed, at);
  const once = () => {
    const ms = m._core_bench_restore(at, packed.length, piece, restored);
    if (ms < 0) throw new Error(packedPath + ': the restore did not end FLOSK_OK');
    return [ms, m.HEAPF64[restored / 8]];
  };
  let [, count] = once();  // the first warm-up
  for (let i = 1; i < warmups; i++) count = once()[1];
  const times = [];
  for (let i = 0; i < runs; i++) {
    const [ms, again] = once();
    if (again !== count) throw new Error(packedPath + ': run ' + (i + 1) + ' restored otherwise');
    times.push(ms);
  }
  console.log(JSON.stringify({restored: count, ms: times}));
});
