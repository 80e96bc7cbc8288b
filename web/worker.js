// web/worker.js -- one of the page's pool of workers: its module instantiated once and
// reused, it runs the restores and packs the page gives it, one at a time, in the order
// given, the next one's file read while this one works. A result up to the size the page
// allows in memory is kept whole and handed back as a Blob with its blob: URL (made here,
// off the page's thread); a larger one goes on, as it comes, to writer.js, which writes it
// into the result's own file of the origin-private file system, or, where there is none,
// in pieces to the page. Posts progress for a job that runs a while, and the end, with the
// result's CRC-32 for the zip. The page starts it from a blob: URL of its scripts, one
// after another (FLOSK_BUNDLED), or, opened from disk, of worker-bundle.js, the module's
// bytes in FLOSK_WASM.
'use strict';
if (typeof FLOSK_BUNDLED === 'undefined') importScripts('flosk_jobs.js', 'flosk.js');

let loading = null;
let compiled = null;
const pending = [];  // jobs given and not yet started, each with its input being read
let running = null;  // {id, cancelled}
let writer = null;   // writer.js, started for the first result that needs a file
let writerUrl = 'writer.js';  // absolute from the page: this worker's own URL is a blob:

// The engine compiles a module quickly first and optimises a function once it has run a
// while: a few small packs and restores run first (a tenth of a second), which also check
// that the module gives back what it packed. The page has the first worker warm up; the
// others share its compiled code and check one small round trip.
const WARM_UP_BYTES = 1 << 18;
const WARM_UP_ROUNDS = 3;
const CHECK_BYTES = 1 << 14;
// A job posts progress once it has run this long (so that small files post none), then
// when its percentage changes and at least every PROGRESS_MS for the speed.
const PROGRESS_AFTER_MS = 100;
const PROGRESS_MS = 250;
// Work between two looks at the messages (a cancel) where nothing else waits.
const YIELD_MS = 50;
// Pieces of the result on their way to the writer at most: the rest waits in the module.
const IN_FLIGHT = 2;
const FIRST_SLICE = 1 << 20;
const RESULT_TYPE = 'application/octet-stream';

function warmUpInput(size) {
  const text = new Uint8Array(size);
  let x = 1;
  for (let i = 0; i < text.length; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    // Alphabets from 2 to 21 letters, so the dictionary fills, widens and prunes.
    text[i] = 97 + ((x >>> 16) % (((i >> 10) % 20) + 2));
  }
  return text;
}

// compiled: the module as the page compiled it, shared by every worker of the pool (its
// code compiled once and optimised once), or null to compile it here.
function moduleOptions(compiled) {
  if (compiled) {
    return {
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled));
        return {};
      },
    };
  }
  if (typeof FLOSK_WASM === 'undefined') return {};
  const text = atob(FLOSK_WASM);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return {wasmBinary: bytes};
}

async function ready(warm, compiled) {
  const module = await createFloskModule(moduleOptions(compiled));
  const text = warmUpInput(warm ? WARM_UP_BYTES : CHECK_BYTES);
  for (let round = 0; round < (warm ? WARM_UP_ROUNDS : 1); round++) {
    const packed = FloskJobs.bytesSink();
    FloskJobs.runJob(module, 'pack', FloskJobs.bytesSource(text), packed, null);
    const restored = FloskJobs.bytesSink();
    FloskJobs.runJob(module, 'restore', FloskJobs.bytesSource(packed.result()), restored, null);
    const back = restored.result();
    if (back.length !== text.length || back.some((b, i) => b !== text[i]))
      throw new Error('it did not give back what it packed');
    if (warm) await new Promise((resolve) => setTimeout(resolve, 10));  // time for the optimiser
  }
  return module;
}

function now() {
  // On a clock the page shares (timeOrigin differs between the two).
  return performance.timeOrigin + performance.now();
}

// A macrotask's turn, so that a message waiting (a cancel) is taken.
function yieldToMessages() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
}

function progressPoster(id, size, started) {
  let lastPercent = -1;
  let lastAt = started;
  return (consumed) => {
    const at = now();
    if (at - started < PROGRESS_AFTER_MS) return;
    const p = size > 0 ? Math.floor((consumed * 100) / size) : -1;
    if (p === lastPercent && at - lastAt < PROGRESS_MS) return;
    lastPercent = p;
    lastAt = at;
    postMessage({id, type: 'progress', consumed, at, started, size});
  };
}

// writer.js as a channel: send(message) answers with its reply ({error, bytes}).
function writerChannel() {
  const w = new Worker(writerUrl);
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

// The result's own file through writer.js: {write(view), close()}, or {why} where none
// can be opened. write copies the bytes it is given and returns a promise to wait for
// when too many are in flight; the writer gives each piece's buffer back, to be filled
// again.
async function openFile(store) {
  try {
    if (!writer) writer = writerChannel();
  } catch (e) {
    return {why: e.message || String(e)};
  }
  const opened = await writer.send({type: 'open', store});
  if (opened.error) return {why: opened.error};
  const flying = [];
  const spare = [];
  let failed = null;
  return {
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

// Where the result goes: kept here up to limit bytes; past that, the bytes so far and the
// rest into its own file where the page has a store (and it opens), else to the page in
// pieces. write(view) copies the bytes it is given; it may return a promise to wait for.
// Once closed, kept is 'memory' (bytes: the whole result), 'file' or 'pieces'.
function resultOutput(id, limit, store) {
  const held = [];
  let heldBytes = 0;
  let file = null;
  const out = {kept: 'memory', why: null, bytes: null};

  function postPiece(view) {
    const piece = view.slice();
    postMessage({id, type: 'piece', piece}, [piece.buffer]);
  }

  async function spill() {
    if (store) {
      file = await openFile(store);
      if (file.why) {
        out.why = file.why;
        file = null;
      }
    } else {
      out.why = 'the page has no origin-private file system';
    }
    out.kept = file ? 'file' : 'pieces';
    for (const piece of held.splice(0)) {
      if (file) {
        const wait = file.write(piece);
        if (wait) await wait;
      } else {
        postPiece(piece);
      }
    }
  }

  out.write = (view) => {
    if (out.kept === 'memory') {
      held.push(view.slice());
      heldBytes += view.length;
      return heldBytes > limit ? spill() : null;
    }
    if (file) return file.write(view);
    postPiece(view);
    return null;
  };

  out.close = async () => {
    if (file) return file.close();
    if (out.kept === 'memory') {
      if (held.length === 1) {
        out.bytes = held[0];
      } else {
        out.bytes = new Uint8Array(heldBytes);
        let at = 0;
        for (const piece of held) {
          out.bytes.set(piece, at);
          at += piece.length;
        }
      }
      held.length = 0;
    }
    return null;
  };
  return out;
}

// The bytes the page read, at once.
function bytesSource(bytes) {
  let given = false;
  return {
    async read() {
      if (given) return new Uint8Array(0);
      given = true;
      return bytes;
    },
  };
}

// The file in slices, each read while the one before it is worked on; the first at once.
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
    // A file read whole needs no slice of it (one more Blob for the browser to make).
    const part = from === 0 && to === file.size ? file : file.slice(from, to);
    return part.arrayBuffer().then((b) => {
      if (b.byteLength !== to - from) throw new Error('the file changed while it was read');
      return new Uint8Array(b);
    });
  }
  next = fetchNext();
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

class Cancelled extends Error {}

async function work(module, job, source, output, post) {
  const context = new FloskJobs.ModuleJob(module, job.kind);
  const result = {read: 0, written: 0, crc: 0, error: null, report: null};
  let slice = new Uint8Array(0);
  let at = 0;
  let end = false;
  let lastYield = now();
  for (;;) {
    if (!end && context.wantsInput()) {
      if (at === slice.length) {
        try {
          slice = await source.read();
        } catch (e) {
          result.error = 'cannot be read: ' + (e.message || e);
          break;
        }
        lastYield = now();
        at = 0;
        result.read += slice.length;
        end = slice.length === 0;
      }
      if (!end) {
        const n = Math.min(context.room(), slice.length - at);
        context.give(slice.subarray(at, at + n));
        at += n;
      }
    }
    const status = context.run(end);
    const out = context.output();
    if (out.length > 0) {
      try {
        const wait = output.write(out);
        result.written += out.length;
        context.taken();
        if (wait) {
          await wait;
          lastYield = now();
        }
      } catch (e) {
        result.error = 'the result cannot be kept: ' + (e.message || e);
        break;
      }
    }
    if (now() - lastYield > YIELD_MS) {
      await yieldToMessages();
      lastYield = now();
    }
    if (job.cancelled) throw new Cancelled();
    post(context.consumed());
    if (status !== 'MORE') break;
  }
  result.crc = context.crc();
  result.report = context.report();
  const closing = await output.close();
  if (closing && !result.error) result.error = 'the result cannot be kept: ' + closing;
  if (result.error) result.report.status = 'ERROR';
  return result;
}

async function run(job, source) {
  let module;
  try {
    module = await loading;
  } catch (e) {
    postMessage({id: job.id, type: 'failed', error: 'the restorer could not be loaded: ' + e.message});
    return;
  }
  const started = now();
  const size = job.bytes ? job.bytes.length : job.file.size;
  const output = resultOutput(job.id, job.memory, job.store);
  let done;
  try {
    done = await work(module, job, source, output, progressPoster(job.id, size, started));
  } catch (e) {
    if (e instanceof Cancelled) {
      if (output.kept === 'file') await output.close();
      postMessage({id: job.id, type: 'cancelled', kept: output.kept});
      return;
    }
    // The module stopped inside a call (a trap): its state is lost, so the next job gets
    // a fresh one.
    loading = ready(false, compiled);
    postMessage({id: job.id, type: 'failed', error: e.message});
    return;
  }
  const message = {id: job.id, type: 'done', size, started, at: now(), report: done.report,
                   read: done.read, written: done.written, crc: done.crc, error: done.error,
                   kept: output.kept, why: output.why};
  const transfer = [];
  const what = FloskJobs.outcome(job.kind, done.report);
  if (output.kept === 'memory' && (what.offer || what.salvage)) {
    // Made here, so that the page's thread spends nothing on the copy into the browser's
    // blob store and the URL; they last as long as this worker, which the page keeps. A
    // page opened from disk cannot fetch a URL of this worker's (their origins are
    // opaque, each its own): it makes the URL itself.
    const blob = new Blob([output.bytes], {type: RESULT_TYPE});
    if (job.urls) message.url = URL.createObjectURL(blob);
    // The page holds the bytes for its zip (without reading the Blob back) or, past what
    // it holds, the Blob, which costs the browser one more thing to do.
    if (!job.urls || !job.hold) message.blob = blob;
    message.bytes = output.bytes.buffer;
    transfer.push(message.bytes);
  }
  postMessage(message, transfer);
}

async function loop() {
  while (pending.length > 0) {
    const {job, source} = pending.shift();
    running = job;
    await run(job, source);
    running = null;
  }
}

onmessage = (event) => {
  const m = event.data;
  if (m.type === 'start') {
    compiled = m.compiled;
    writerUrl = m.writer;
    loading = ready(m.warm, compiled);
    loading.then(() => postMessage({type: 'ready'}),
                 (e) => postMessage({type: 'unusable', error: e.message || String(e)}));
  } else if (m.type === 'job') {
    // A file to read has its first slice read now, while the job before it works.
    pending.push({job: {...m, cancelled: false},
                  source: m.bytes ? bytesSource(m.bytes) : prefetchingSource(m.file)});
    if (!running) loop();
  } else if (m.type === 'cancel') {
    const at = pending.findIndex((p) => p.job.id === m.id);
    if (at >= 0) {
      pending.splice(at, 1);
      postMessage({id: m.id, type: 'cancelled', kept: 'memory'});
    } else if (running && running.id === m.id) {
      running.cancelled = true;
    }
  } else if (m.type === 'revoke') {
    URL.revokeObjectURL(m.url);
  }
};
