// web/worker.js -- runs each restore or pack off the page's thread, one at a time, on the
// module's contexts: reads the file in slices (the next one read while the module works
// on this one) and hands each piece of the result on as it comes, to writer.js, which
// writes it into the result's own file of the origin-private file system, or, where there
// is none, to the page. Posts progress and the end, with the result's CRC-32 for the zip.
// Opened from disk the page starts it from a blob: URL with its scripts bundled
// (worker-bundle.js), the module's bytes in FLOSK_WASM.
'use strict';
if (typeof FLOSK_WASM === 'undefined') importScripts('flosk_jobs.js', 'flosk.js');

let loading = ready();
let queue = Promise.resolve();
let writer = null;  // writer.js, started for the first result that has a file

// The engine compiles a module quickly first and optimises a function once it has run a
// while: a few small packs and restores run first (a tenth of a second), which also check
// that the module gives back what it packed.
const WARM_UP_BYTES = 1 << 18;
const WARM_UP_ROUNDS = 3;
// Progress is posted when its percentage changes, and at least this often for the speed.
const PROGRESS_MS = 250;
// Pieces of the result on their way to the writer at most: the rest waits in the module.
const IN_FLIGHT = 2;
const FIRST_SLICE = 1 << 20;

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

// writer.js as a channel: send(message) answers with its reply ({error, bytes}).
function writerChannel() {
  const w = new Worker('writer.js');
  const waiting = [];
  w.onmessage = (event) => waiting.shift()(event.data);
  w.onerror = (event) => {
    event.preventDefault();
    for (const resolve of waiting.splice(0)) resolve({error: 'the writer stopped: ' + event.message});
  };
  return {
    send(message, transfer) {
      return new Promise((resolve) => {
        waiting.push(resolve);
        w.postMessage(message, transfer || []);
      });
    },
  };
}

// Where the result goes: its own file through writer.js, or pieces posted to the page.
// write(view) copies the bytes it is given; it returns a promise to wait for when too
// many are in flight. The writer gives each piece's buffer back, to be filled again.
async function openOutput(id, store) {
  const pieces = {
    stored: false,
    write(view) {
      const piece = view.slice();
      postMessage({id, type: 'piece', piece}, [piece.buffer]);
      return null;
    },
    close: async () => null,
  };
  if (!store) return {...pieces, why: 'the page has no origin-private file system'};
  try {
    if (!writer) writer = writerChannel();
  } catch (e) {
    return {...pieces, why: e.message || String(e)};
  }
  const opened = await writer.send({type: 'open', store});
  if (opened.error) return {...pieces, why: opened.error};
  const flying = [];
  const spare = [];
  let failed = null;
  return {
    stored: true,
    write(view) {
      if (failed) throw new Error(failed);
      let buffer = spare.pop();
      if (!buffer || buffer.byteLength < view.length) buffer = new ArrayBuffer(view.length);
      new Uint8Array(buffer).set(view);
      flying.push(writer.send({type: 'write', bytes: buffer, length: view.length}, [buffer])
                    .then((reply) => {
                      failed = failed || reply.error;
                      if (reply.bytes) spare.push(reply.bytes);
                    }));
      return flying.length >= IN_FLIGHT ? flying.shift() : null;
    },
    async close() {
      await Promise.all(flying.splice(0));
      const closed = await writer.send({type: 'close'});
      return failed || closed.error;
    },
  };
}

// The file in slices, each read while the one before it is worked on.
function prefetchingSource(file) {
  let pos = 0;
  let next = null;
  function fetchNext() {
    if (pos >= file.size) return Promise.resolve(new Uint8Array(0));
    const from = pos;
    // The first slice is small, so that the work starts at once; the next ones are read
    // while it goes on.
    const to = Math.min(file.size, from + (from === 0 ? FIRST_SLICE : FloskJobs.SLICE));
    pos = to;
    return file.slice(from, to).arrayBuffer().then((b) => {
      if (b.byteLength !== to - from) throw new Error('the file changed while it was read');
      return new Uint8Array(b);
    });
  }
  next = fetchNext();  // at once, while the result's file is opened
  next.catch(() => {});
  return {
    async read() {
      const slice = await next;
      next = slice.length > 0 ? fetchNext() : Promise.resolve(slice);
      next.catch(() => {});  // a failure is met where it is awaited
      return slice;
    },
  };
}

async function work(module, kind, source, output, post) {
  const job = new FloskJobs.ModuleJob(module, kind);
  const result = {read: 0, written: 0, crc: 0, error: null, report: null};
  let slice = new Uint8Array(0);
  let at = 0;
  let end = false;
  for (;;) {
    if (!end && job.wantsInput()) {
      if (at === slice.length) {
        try {
          slice = await source.read();
        } catch (e) {
          result.error = 'cannot be read: ' + (e.message || e);
          break;
        }
        at = 0;
        result.read += slice.length;
        end = slice.length === 0;
      }
      if (!end) {
        const n = Math.min(job.room(), slice.length - at);
        job.give(slice.subarray(at, at + n));
        at += n;
      }
    }
    const status = job.run(end);
    const out = job.output();
    if (out.length > 0) {
      try {
        const wait = output.write(out);
        result.written += out.length;
        job.taken();
        if (wait) await wait;
      } catch (e) {
        result.error = 'the result cannot be kept: ' + (e.message || e);
        break;
      }
    }
    post(job.consumed());
    if (status !== 'MORE') break;
  }
  result.crc = job.crc();
  result.report = job.report();
  const closing = await output.close();
  if (closing && !result.error) result.error = 'the result cannot be kept: ' + closing;
  if (result.error) result.report.status = 'ERROR';
  return result;
}

async function run({id, kind, file, store}) {
  let module;
  try {
    module = await loading;
  } catch (e) {
    postMessage({id, type: 'failed', error: 'the restorer could not be loaded: ' + e.message});
    return;
  }
  const started = now();
  const source = prefetchingSource(file);
  const output = await openOutput(id, store);
  postMessage({id, type: 'started', at: started, stored: output.stored, why: output.why || null});
  let job;
  try {
    job = await work(module, kind, source, output, progressPoster(id, file.size));
  } catch (e) {
    // The module stopped inside a call (a trap): its state is lost, so the next job gets
    // a fresh one.
    loading = ready();
    postMessage({id, type: 'failed', error: e.message});
    return;
  }
  postMessage({id, type: 'done', at: now(), report: job.report, read: job.read,
               written: job.written, crc: job.crc, error: job.error});
}

onmessage = (event) => {
  queue = queue.then(() => run(event.data));
};
