// web/worker.js -- runs each restore or pack off the page's thread, one at a time: reads
// the file in slices, keeps the result as a Blob of pieces, posts progress and the end.
'use strict';
importScripts('flosk_jobs.js', 'flosk.js');

let loading = createFloskModule();
let queue = Promise.resolve();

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
  const sink = FloskJobs.blobSink();
  const started = performance.now();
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
    loading = createFloskModule();
    postMessage({id, type: 'failed', error: e.message});
    return;
  }
  const ms = performance.now() - started;
  const result = job.report.status === 'ERROR' ? null : sink.result();
  postMessage({id, type: 'done', report: job.report, read: job.read, written: job.written,
               error: job.error, result, ms});
}

onmessage = (event) => {
  queue = queue.then(() => run(event.data));
};
