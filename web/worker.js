// web/worker.js -- runs each restore or pack off the page's thread, one at a time: reads
// the file in slices and writes the result as it comes, into a file of the origin-private
// file system of its own (a sync access handle), or, where there is none, in pieces
// posted to the page. Posts progress and the end, with the result's CRC-32 for the zip.
// Opened from disk the page starts it from a blob: URL with its scripts bundled
// (worker-bundle.js), the module's bytes in FLOSK_WASM.
'use strict';
if (typeof FLOSK_WASM === 'undefined') importScripts('flosk_jobs.js', 'flosk.js');

let loading = ready();
let queue = Promise.resolve();

// The engine compiles a module quickly first and optimises a function once it has run
// a while, for its next call: a restore, one long call, would run unoptimised all the
// way. So a few small packs and restores run first (a tenth of a second), which also
// check that the module gives back what it packed.
const WARM_UP_BYTES = 1 << 18;
const WARM_UP_ROUNDS = 3;
// Progress is posted when its percentage changes, and at least this often for the speed.
const PROGRESS_MS = 250;

function warmUpInput() {
  const text = new Uint8Array(WARM_UP_BYTES);
  let x = 1;
  for (let i = 0; i < text.length; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    // Alphabets from 2 to 21 letters, so the dictionary fills, widens and prunes.
    text[i] = 97 + ((x >>> 16) % (((i >> 10) % 20) + 2));
  }
  return text;
}

function moduleOptions() {
  if (typeof FLOSK_WASM === 'undefined') return {};
  const text = atob(FLOSK_WASM);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return {wasmBinary: bytes};
}

async function ready() {
  const module = await createFloskModule(moduleOptions());
  const text = warmUpInput();
  for (let round = 0; round < WARM_UP_ROUNDS; round++) {
    const packed = FloskJobs.bytesSink();
    FloskJobs.runJob(module, 'pack', FloskJobs.bytesSource(text), packed, null);
    const restored = FloskJobs.bytesSink();
    FloskJobs.runJob(module, 'restore', FloskJobs.bytesSource(packed.result()), restored, null);
    const back = restored.result();
    if (back.length !== text.length || back.some((b, i) => b !== text[i]))
      throw new Error('it did not give back what it packed');
    await new Promise((resolve) => setTimeout(resolve, 10));  // time for the optimiser
  }
  return module;
}

function now() {
  // On a clock the page shares (timeOrigin differs between the two).
  return performance.timeOrigin + performance.now();
}

function progressPoster(id, total) {
  let lastPercent = -1;
  let lastAt = 0;
  return (consumed) => {
    const p = total > 0 ? Math.floor((consumed * 100) / total) : -1;
    const at = now();
    if (p === lastPercent && at - lastAt < PROGRESS_MS) return;
    lastPercent = p;
    lastAt = at;
    postMessage({id, type: 'progress', consumed, at});
  };
}

// The job's own file in the origin-private file system, open for writing; null with the
// reason where there is none to be had (a page opened from disk, a browser without it).
async function openStore(store) {
  if (!store) return {handle: null, why: 'the page has no origin-private file system'};
  try {
    const root = await navigator.storage.getDirectory();
    const dir = await root.getDirectoryHandle(store.dir, {create: true});
    const file = await dir.getFileHandle(store.name, {create: true});
    const handle = await file.createSyncAccessHandle();
    handle.truncate(0);
    return {handle, dir};
  } catch (e) {
    return {handle: null, why: e.message || String(e)};
  }
}

async function run({id, kind, file, store}) {
  let module;
  try {
    module = await loading;
  } catch (e) {
    postMessage({id, type: 'failed', error: 'the restorer could not be loaded: ' + e.message});
    return;
  }
  const opened = await openStore(store);
  const crc = FloskJobs.crcSink();
  let sink;
  if (opened.handle) {
    sink = FloskJobs.handleSink(opened.handle, crc);
  } else {
    // Each full slice goes to the page at once, its buffer transferred, not copied.
    sink = FloskJobs.pieceSink((piece) => {
      crc.write(piece);
      postMessage({id, type: 'piece', piece}, [piece.buffer]);
    });
  }
  postMessage({id, type: 'started', at: now(), stored: !!opened.handle, why: opened.why || null});
  let job;
  try {
    const post = progressPoster(id, file.size);
    const source = FloskJobs.blobSource(file);
    if (kind === 'pack') {
      // The packer has no display of its own: its progress is the input read so far.
      const read = source.read;
      let done = 0;
      source.read = (max) => {
        const got = read(max);
        done += got.length;
        post(done);
        return got;
      };
    }
    job = FloskJobs.runJob(module, kind, source, sink, post);
  } catch (e) {
    if (opened.handle) opened.handle.close();
    // The module stopped inside the call (a trap): its state is lost, so the next job
    // gets a fresh one.
    loading = ready();
    postMessage({id, type: 'failed', error: e.message});
    return;
  }
  try {
    sink.finish();
  } catch (e) {
    job.report.status = 'ERROR';
    job.error = 'the result cannot be kept: ' + e.message;
  }
  postMessage({id, type: 'done', at: now(), report: job.report, read: job.read,
               written: job.written, crc: crc.value(), error: job.error});
}

onmessage = (event) => {
  queue = queue.then(() => run(event.data));
};
