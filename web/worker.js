// web/worker.js -- runs each restore or pack off the page's thread, one at a time: reads
// the file in slices, posts the result in pieces as they fill (the page makes the Blob
// while the restore goes on), progress, and the end.
'use strict';
importScripts('flosk_jobs.js', 'flosk.js');

let loading = ready();
let queue = Promise.resolve();

// The engine compiles a module quickly first and optimises a function once it has run
// a while, for its next call: a restore, one long call, would run unoptimised all the
// way. So a few small packs and restores run first (a tenth of a second), which also
// check that the module gives back what it packed.
const WARM_UP_BYTES = 1 << 18;
const WARM_UP_ROUNDS = 3;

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

async function ready() {
  const module = await createFloskModule();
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

// Posts a progress report only when its percentage changes: the screen would show the
// same characters, and a large file would otherwise post millions of messages.
function progressPoster(id, total) {
  let last = -1;
  return (consumed) => {
    const p = total > 0 ? Math.floor((consumed * 100) / total) : -1;
    if (p === last) return;
    last = p;
    postMessage({id, type: 'progress', consumed});
  };
}

async function run({id, kind, file}) {
  let module;
  try {
    module = await loading;
  } catch (e) {
    postMessage({id, type: 'failed', error: 'the restorer could not be loaded: ' + e.message});
    return;
  }
  // Each full slice goes to the page at once, its buffer transferred, not copied.
  const sink = FloskJobs.pieceSink((piece) => postMessage({id, type: 'piece', piece}, [piece.buffer]));
  // When the work began, on a clock the page shares (timeOrigin differs between the two).
  postMessage({id, type: 'started', at: performance.timeOrigin + performance.now()});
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
    // The module stopped inside the call (a trap): its state is lost, so the next job
    // gets a fresh one.
    loading = ready();
    postMessage({id, type: 'failed', error: e.message});
    return;
  }
  if (job.report.status !== 'ERROR') sink.finish();
  postMessage({id, type: 'done', report: job.report, read: job.read, written: job.written,
               error: job.error});
}

onmessage = (event) => {
  queue = queue.then(() => run(event.data));
};
