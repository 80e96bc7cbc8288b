// web/page.js -- the page: every chosen or dropped file, or every file under a chosen or
// dropped folder, gets a result of its own, in the order chosen, and a pool of workers
// restores several at once; each shows unflosk's screen and flosk's status line and
// offers its result, and two or more results are offered as one zip too, its entries
// under their folders. Nothing done for a file walks the other files: results are found
// by their id, the queues are taken from their heads, the page is updated once a frame
// for every result that changed, and the zip takes each result as it is offered and is
// made once the work is done. Small results are kept in memory, larger ones in the
// origin-private file system (in memory where there is none); both are removed when
// cancelled or when the page closes.
(function () {
  'use strict';

  const input = document.getElementById('file');
  const folderInput = document.getElementById('folder');
  const inputLabel = document.getElementById('file-label');
  const pack = document.getElementById('pack');
  const sample = document.getElementById('sample');
  const drop = document.getElementById('drop');
  const resultsEl = document.getElementById('results');
  const zipRow = document.getElementById('zip-row');
  const storageNote = document.getElementById('storage-note');
  const serveNote = document.getElementById('serve-note');

  const fromDisk = location.protocol === 'file:';
  const STORE_PREFIX = 'flosk-results-';
  const ZIP_NAME = 'flosk-files.zip';
  // Workers restoring at once: one a core, as flosk restores many files.
  const POOL_SIZE = Math.max(1, Math.min(navigator.hardwareConcurrency || 4, 16));
  // Jobs given to a worker at once: the one it works on and the next, whose file it reads
  // meanwhile.
  const DEPTH = 2;
  // A result up to this size is kept in memory, as a Blob the worker makes, rather than
  // written as it comes into a file of its own in the origin-private file system. A file
  // costs a small result more than all the rest of it (opening the file and its handle,
  // the Blob read back from it), and a large one less than keeping it (held whole in the
  // worker, copied into a Blob at once): web/bench_keep.py measures both by the size,
  // and from about this size on a file costs no more time, and spares the memory.
  const KEEP_IN_MEMORY = 1 << 20;
  // Results kept in memory at most, in all; past it every result gets a file.
  const MEMORY_BUDGET = 512 << 20;
  // The bytes of results kept in memory are held here too until they are put in the zip
  // (a copy, which costs less than as many Blobs), up to this much; the zip takes them
  // whenever this much waits, and the rest once the work is done.
  const HOLD_BUDGET = 128 << 20;
  const ZIP_STEP = 16 << 20;
  // ?keep-in-memory=BYTES sets KEEP_IN_MEMORY for web/bench_keep.py.
  const keepInMemory = Number(new URLSearchParams(location.search).get('keep-in-memory') ??
                              KEEP_IN_MEMORY);

  const jobs = new Map();  // id -> job, every file chosen
  const queue = [];        // jobs not yet read, from queueHead on
  let queueHead = 0;
  const takenIn = new Map();  // folder -> the download names given out in it, each once
  const pool = [];         // the workers: {worker, given, ready, index}
  const retired = [];      // workers that failed after they started
  let workerUrl = null;    // a promise of the workers' script URL
  let nextId = 1;
  let working = 0;         // jobs neither finished, failed nor cancelled
  let inMemory = 0;        // bytes of the results kept in memory, and reserved for those running
  let held = 0;            // bytes of results held here for the zip
  let storeKnown = false;
  let store = null;

  // --- The origin-private file system: one folder for this tab, held by a lock as long
  // as the tab lives, so that a later tab removes what a closed one left and no other.

  function randomId() {
    const b = crypto.getRandomValues(new Uint8Array(8));
    return [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  }

  function holdLock(name) {
    return new Promise((resolve) => {
      navigator.locks.request(name, () => {
        resolve();
        return new Promise(() => {});  // released when the tab goes
      });
    });
  }

  async function removeLeftovers(root, own) {
    if (!navigator.locks) return;  // another tab's folder cannot be told from a left one
    const names = [];
    for await (const name of root.keys()) {
      if (name.startsWith(STORE_PREFIX) && name !== own) names.push(name);
    }
    for (const name of names) {
      await navigator.locks.request(name, {ifAvailable: true}, async (lock) => {
        if (lock) await root.removeEntry(name, {recursive: true}).catch(() => {});
      });
    }
  }

  function sayInMemory(why) {
    if (!storageNote.hidden) return;
    storageNote.textContent = 'Results are kept in memory here (' + why + '), so a very ' +
        'large one may not fit; served from a web server, the page keeps them on disk.';
    storageNote.hidden = false;
  }

  async function openStore() {
    if (fromDisk) {
      sayInMemory('a page opened from disk has no private file system');
      return null;
    }
    try {
      if (!navigator.storage || !navigator.storage.getDirectory) {
        throw new Error('this browser has no origin-private file system');
      }
      const root = await navigator.storage.getDirectory();
      const name = STORE_PREFIX + randomId();
      if (navigator.locks) await holdLock(name);
      await removeLeftovers(root, name);
      const dir = await root.getDirectoryHandle(name, {create: true});
      return {root, dir, name};
    } catch (e) {
      sayInMemory(e.message || String(e));
      return null;
    }
  }

  const storeReady = openStore().then((s) => {
    store = s;
    storeKnown = true;
    pump();
    return s;
  });

  // The job's file, where it may have one (kept: its worker's word, if it had its say).
  async function removeStored(job, kept) {
    if (!store || !job.storeName || (kept && kept !== 'file')) return;
    // A writer lets go of its file a moment after its last write.
    for (let tries = 0; tries < 50; tries++) {
      try {
        await store.dir.removeEntry(job.storeName);
        return;
      } catch (e) {
        if (e.name === 'NotFoundError') return;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    }
  }

  window.addEventListener('pagehide', (event) => {
    if (event.persisted) return;
    storeReady.then((s) => {
      if (s) s.root.removeEntry(s.name, {recursive: true}).catch(() => {});
    });
  });

  // --- The pool of workers, made as the page loads: made as 500 small files came, while
  // they were read, the workers ran their scripts only some 60 ms later, a quarter of all
  // the time the files took. Each instantiates its module with its first job, the first
  // one at once, warmed up, so that a large file still costs the tab the memory of one
  // module (a worker waiting costs about 2.5 MB, one with its module about 4 MB).

  // Opened from disk, Chromium runs no worker from a file but one from a blob: URL: the
  // worker's scripts come bundled in one script of the page's own, worker-bundle.js.
  function loadBundle() {
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = 'worker-bundle.js';
      script.onload = () => {
        resolve(URL.createObjectURL(new Blob([self.FloskWorkerBundle],
                                              {type: 'text/javascript'})));
      };
      script.onerror = () => reject(new Error('worker-bundle.js cannot be loaded'));
      document.head.append(script);
    });
  }

  // No worker can start: every job that waits for one fails (a file being read tries
  // again once read).
  function cannotRun(why) {
    serveNote.hidden = false;
    for (const job of [...queue.slice(queueHead), ...readied.slice(readiedHead)]) {
      if (job.state === 'working') fail(job, 'the restorer cannot run here: ' + why);
    }
    queue.length = readied.length = 0;
    queueHead = readiedHead = 0;
    flush();
  }

  // The module compiled once, here, for every worker (served, where its file can be
  // fetched; else each worker compiles it).
  const compiled = fromDisk ? Promise.resolve(null)
                            : fetch('flosk.wasm').then((r) => r.arrayBuffer())
                                .then((b) => WebAssembly.compile(b)).catch(() => null);

  // Served, the workers' scripts fetched once, one after another in a blob: URL, so that
  // a worker started fetches nothing (through the service worker, one at a time, that
  // took longer than the rest of its start); without the compiled module, worker.js,
  // which fetches the rest itself.
  function servedScripts() {
    return compiled.then((module) => {
      if (!module) return 'worker.js';
      return Promise.all(['flosk_jobs.js', 'flosk.js', 'worker.js'].map(
          (f) => fetch(f).then((r) => (r.ok ? r.text() : Promise.reject(new Error(f))))))
        .then((texts) => URL.createObjectURL(new Blob(['var FLOSK_BUNDLED = true;\n',
                                                        texts.join('\n')],
                                                       {type: 'text/javascript'})))
        .catch(() => 'worker.js');
    });
  }

  // now: the module instantiated at once, else with the worker's first job.
  function startWorker(now) {
    if (!workerUrl) workerUrl = fromDisk ? loadBundle() : servedScripts();
    const slot = {worker: null, given: new Set(), ready: false, index: pool.length, start: null};
    pool.push(slot);
    const made = workerUrl.then((url) => {
      const w = new Worker(url);
      w.onmessage = (event) => onMessage(slot, event.data);
      w.onerror = (e) => {
        e.preventDefault();
        lose(slot, 'the restorer could not run: ' + (e.message || 'it failed to load'));
      };
      slot.worker = w;
      return compiled;
    }).then((module) => {
      slot.start = {type: 'start', warm: slot.index === 0, compiled: module,
                    writer: new URL('writer.js', location.href).href};
      if (now) begin(slot);
    });
    made.catch((e) => lose(slot, e.message || String(e)));
    slot.made = made;
    return slot;
  }

  function begin(slot) {
    if (!slot.start) return;
    slot.worker.postMessage(slot.start);
    slot.start = null;
  }

  // A worker that failed: its jobs fail and it gets no more; one that never started
  // means none can. One that had started is kept: the URLs of the results it made last
  // as long as it does.
  function lose(slot, why) {
    const at = pool.indexOf(slot);
    if (at < 0) return;
    pool.splice(at, 1);
    if (slot.ready) retired.push(slot);
    else if (slot.worker) slot.worker.terminate();
    for (const job of slot.given) {
      job.slot = null;
      if (job.state === 'working') fail(job, why);
    }
    slot.given.clear();
    if (!slot.ready) cannotRun(why);
    else pump();
    schedule();
  }

  // The worker for the next job: an idle one, else a new one while the pool has room,
  // else the least busy one with room, else none.
  function freeWorker() {
    let best = null;
    for (const slot of pool) {
      if (slot.given.size === 0) return slot;
      if (slot.given.size < DEPTH && (!best || slot.given.size < best.given.size)) best = slot;
    }
    if (pool.length < POOL_SIZE) return startWorker();
    return best;
  }

  // A file up to this size is read here, whole, and its bytes handed to a worker: a File
  // handed over costs the page's thread a round trip to the browser's own process for its
  // size, which a read does not (500 small files took a third longer handed over). A
  // larger one is handed over, and read by the worker in slices.
  const READ_HERE = 1 << 20;
  // Files being read or read and waiting for a worker, at most: enough that the browser,
  // which reads them one after another, always has the next ones to read.
  const READ_AHEAD = 128;
  const readied = [];      // jobs read (or to be read by their worker), from readiedHead on
  let readiedHead = 0;
  let reading = 0;

  // The file's bytes if it has at most READ_HERE of them, else null.
  async function readSmall(file) {
    const reader = file.stream().getReader();
    const chunks = [];
    let total = 0;
    for (;;) {
      const {done, value} = await reader.read();
      if (done) break;
      chunks.push(value);
      total += value.length;
      if (total > READ_HERE) {
        reader.cancel().catch(() => {});
        return null;
      }
    }
    if (chunks.length === 1 && chunks[0].byteLength === chunks[0].buffer.byteLength) {
      return chunks[0];
    }
    const bytes = new Uint8Array(total);
    let at = 0;
    for (const c of chunks) {
      bytes.set(c, at);
      at += c.length;
    }
    return bytes;
  }

  function read(job) {
    reading++;
    readSmall(job.file).then((bytes) => {
      job.input = bytes;
      if (bytes) learnSize(job, bytes.length);
      readied.push(job);
    }, (e) => {
      if (job.state === 'working') fail(job, 'cannot be read: ' + (e.message || e));
    }).finally(() => {
      reading--;
      pump();
    });
  }

  // Jobs read go to the workers, and the next ones are read, in the order chosen; a
  // worker lost is replaced while jobs wait for it.
  function pump() {
    if (!storeKnown) return;
    const waiting = queue.length - queueHead + reading + readied.length - readiedHead;
    while (pool.length < POOL_SIZE && pool.length * DEPTH < waiting) startWorker();
    while (readiedHead < readied.length) {
      const job = readied[readiedHead];
      if (job.state !== 'working') {
        readiedHead++;
        job.input = null;
        continue;
      }
      const slot = freeWorker();
      if (!slot) break;
      readiedHead++;
      give(slot, job);
    }
    if (readiedHead === readied.length) {
      readied.length = 0;
      readiedHead = 0;
    }
    while (queueHead < queue.length && reading + readied.length - readiedHead < READ_AHEAD) {
      const job = queue[queueHead++];
      if (job.state === 'working') read(job);
    }
    if (queueHead === queue.length) {
      queue.length = 0;
      queueHead = 0;
    }
  }

  function give(slot, job) {
    job.slot = slot;
    slot.given.add(job);
    let memory = keepInMemory;
    if (store && inMemory + memory > MEMORY_BUDGET) memory = 0;
    job.reserved = store ? memory : 0;
    inMemory += job.reserved;
    if (store) job.storeName = String(job.id);  // the folder is this tab's alone
    job.statusText = (job.kind === 'pack' ? 'Packing ' : 'Restoring ') + job.name + '...';
    job.progressText = '0 %';
    touch(job);
    const input = job.input;
    job.input = null;
    const message = {type: 'job', id: job.id, kind: job.kind, memory, urls: !fromDisk,
                     hold: held < HOLD_BUDGET, file: input ? null : job.file, bytes: input,
                     store: store ? {dir: store.name, name: job.storeName} : null};
    slot.made.then(() => {
      begin(slot);
      slot.worker.postMessage(message, input ? [input.buffer] : []);
    });
  }

  // The worker is done with the job, however it ended.
  function release(job) {
    const slot = job.slot;
    if (!slot) return;
    slot.given.delete(job);
    job.slot = null;
    inMemory -= job.reserved;
    job.reserved = 0;
    pump();
  }

  function onMessage(slot, m) {
    if (m.type === 'ready') {
      slot.ready = true;
      return;
    }
    if (m.type === 'unusable') {
      lose(slot, 'the restorer could not be loaded: ' + m.error);
      return;
    }
    const job = jobs.get(m.id);
    if (!job || job.slot !== slot) return;
    if (job.size === null && m.size !== undefined) learnSize(job, m.size);
    if (m.type === 'progress') {
      if (job.state !== 'working') return;
      job.started = m.started;
      job.consumed = m.consumed;
      job.progressAt = m.at;
      touch(job);
    } else if (m.type === 'piece') {
      // Into the browser's blob storage now, while the worker restores the next piece.
      if (job.state === 'working') job.pieces.push(new Blob([m.piece]));
    } else {
      release(job);
      if (job.state !== 'working') {  // cancelled meanwhile
        if (m.url) slot.worker.postMessage({type: 'revoke', url: m.url});
        removeStored(job, m.kept);
      } else if (m.type === 'failed') {
        fail(job, m.error);
      } else if (m.type === 'done') {
        try {
          finish(job, m, slot);
        } catch (e) {
          fail(job, 'the result cannot be kept: ' + e.message);
        }
      }
    }
  }

  // --- Results as jobs: what each shows is worked out as messages come, and put on the
  // page once a frame for every job that changed (touch).

  function comparePaths(a, b) {
    const x = a.split('/');
    const y = b.split('/');
    for (let i = 0; i < Math.min(x.length, y.length); i++) {
      if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return x.length - y.length;
  }

  function makeJob(file, path, kind) {
    const id = nextId++;
    const slash = path.lastIndexOf('/');
    const folder = slash >= 0 ? path.slice(0, slash) : '';
    const base = path.slice(slash + 1);
    if (!takenIn.has(folder)) takenIn.set(folder, new Set());
    const download = FloskJobs.uniqueName(kind === 'pack' ? FloskJobs.packedName(base)
                                                          : FloskJobs.restoredName(base),
                                          takenIn.get(folder));
    const output = folder ? folder + '/' + download : download;
    const job = {
      // The size is asked of the file by the worker: for a file from a dialog or a drop the
      // browser looks it up anew, a round trip to its own process that the page's thread
      // would spend for every file chosen.
      id, kind, file, name: path, size: null, state: 'working', output, download, input: null,
      storeName: null, pieces: [], started: 0, consumed: -1, progressAt: 0, slot: null,
      reserved: 0, blob: null, url: null, bytes: null, resultSize: 0, crc: 0, salvaged: false,
      done: null,
      what: null, offered: false, statusParts: null,
      statusText: 'Waiting for a worker.', progressText: 'waiting', el: null, shown: null,
      // unflosk shows the packed file's name as it reads it from its command line: in
      // capitals and closed by the blank that ends it there.
      screen: kind === 'pack' ? new FloskScreen.PackScreen(path, -1)
                              : new FloskScreen.RestoreScreen(FloskJobs.shownName(path) + ' ', -1),
    };
    jobs.set(id, job);
    working++;
    return job;
  }

  // items: [{file, path}] in the order they are to be shown.
  function add(items, kind) {
    for (const {file, path} of items) {
      const job = makeJob(file, path, kind);
      queue.push(job);
      unshown.push(job);
    }
    schedule();
    pump();
  }

  function settle(job, state) {
    job.state = state;
    working--;
    touch(job);
  }

  function learnSize(job, size) {
    job.size = size;
    job.screen.total = size;
    touch(job);
  }

  function fail(job, why) {
    if (job.size === null) {
      try {
        learnSize(job, job.file.size);
      } catch (e) {
        learnSize(job, 0);
      }
    }
    if (job.kind !== 'pack') job.screen.failed();
    job.statusParts = ['flosk: ' + job.name + ': ' + why, '', ''];
    settle(job, 'error');
    removeStored(job);
  }

  // A result's Blob read back from its file, or put together from its pieces.
  function resultOf(job, m) {
    if (m.kept === 'pieces') {
      return Promise.resolve(new Blob(job.pieces, {type: 'application/octet-stream'}));
    }
    return store.dir.getFileHandle(job.storeName).then((handle) => handle.getFile());
  }

  function finish(job, m, slot) {
    const r = m.report;
    const what = FloskJobs.outcome(job.kind, r);
    job.what = what;
    job.started = m.started;
    job.crc = m.crc;
    job.done = {kind: job.kind, name: job.name, output: job.output, report: r, read: m.read,
                written: m.written, error: m.error, salvaged: false};
    if (m.why) sayInMemory(m.why);
    if (job.kind === 'pack') {
      if (what.state !== 'error') {
        job.screen.ended(FloskJobs.packedLine(job.name, m.read, m.written, job.output));
      }
    } else {
      job.screen.ended(what.state === 'error' ? 1 : r.classicStatus,
                       FloskJobs.shownName(job.output));
    }
    job.statusParts = FloskJobs.statusParts(job.done);
    if (!what.offer && !what.salvage) {
      removeStored(job, m.kept);
      settle(job, what.state);
    } else if (m.kept === 'memory') {
      keep(job, m, slot, m.blob || null);
    } else {
      resultOf(job, m).then((blob) => keep(job, m, slot, blob))
        .catch((e) => fail(job, 'the result cannot be kept: ' + e.message));
    }
  }

  // The result on offer, or held for Salvage. blob: null where the page holds its bytes
  // and the worker the Blob.
  function keep(job, m, slot, blob) {
    job.blob = blob;
    job.pieces = [];
    job.url = m.url || URL.createObjectURL(blob);
    if (job.state !== 'working') {  // cancelled while its file was opened
      if (m.url) slot.worker.postMessage({type: 'revoke', url: m.url});
      else URL.revokeObjectURL(job.url);
      removeStored(job, m.kept);
      return;
    }
    if (m.kept === 'memory') {
      job.resultSize = m.bytes.byteLength;
      inMemory += job.resultSize;
      if (!blob) {
        job.bytes = new Uint8Array(m.bytes);
        held += job.bytes.length;
      }
    } else {
      job.resultSize = blob.size;
    }
    job.finished = new Date();
    if (job.what.offer) offer(job);
    settle(job, job.what.state);
  }

  function offer(job) {
    job.offered = true;
    toZip.push(job);
    offered++;
    if (job.bytes) toZipHeld += job.bytes.length;
    if (toZipHeld >= ZIP_STEP) zipWaiting();
  }

  function salvage(job) {
    if (job.salvaged || !job.what || !job.what.salvage) return;
    job.salvaged = true;
    job.done.salvaged = true;
    job.statusParts = FloskJobs.statusParts(job.done);
    offer(job);
    touch(job);
    flush();
    const link = job.el && job.el.querySelector('a.download');
    if (link) link.focus();
  }

  function cancel(job) {
    if (job.state !== 'working') return;
    if (job.slot) job.slot.worker.postMessage({type: 'cancel', id: job.id});
    job.statusParts = ['flosk: ' + job.name + ': cancelled; nothing kept', '', ''];
    settle(job, 'cancelled');
    flush();
  }

  // --- The zip: its entries added as results are offered, ZIP_STEP of held bytes at a
  // time (in the order chosen within each step), and the archive made once no job is
  // working.

  const zipWriter = new FloskZip.ZipWriter();
  const toZip = [];
  let toZipHeld = 0;       // bytes held for the entries waiting in toZip
  let offered = 0;
  let zipUrl = null;
  let zipShown = 0;        // entries in the zip on offer

  function zipWaiting() {
    toZip.sort((a, b) => a.id - b.id);
    zipWriter.add(toZip.map((j) => ({
      name: j.output, size: j.resultSize, crc: j.crc, data: j.bytes || j.blob,
      modified: j.finished,
    })));
    for (const j of toZip) {
      if (j.bytes) held -= j.bytes.length;
      j.bytes = null;  // the zip holds them now
    }
    toZip.length = 0;
    toZipHeld = 0;
  }

  function updateZip() {
    if (offered < 2) return;
    if (toZip.length > 0) zipWaiting();
    if (zipWriter.count === zipShown) return;
    zipShown = zipWriter.count;
    const blob = zipWriter.blob();
    if (zipUrl) URL.revokeObjectURL(zipUrl);
    zipUrl = URL.createObjectURL(blob);
    const link = element('a', 'download');
    link.id = 'zip';
    link.href = zipUrl;
    link.download = ZIP_NAME;
    link.append('Save all ' + zipWriter.count + ' results as ' + ZIP_NAME + ' (', sized(blob.size),
                ')');
    zipRow.replaceChildren(link);
  }

  // --- Presentation, once a frame.

  const BUILD_MS = 8;
  const unshown = [];      // jobs with no element yet, in order, from unshownHead on
  let unshownHead = 0;
  const changed = new Set();
  let scheduled = false;

  function touch(job) {
    if (job.el) changed.add(job);
    schedule();
  }

  // A frame, or, where there is none to be had (a hidden tab), a moment.
  function schedule() {
    if (scheduled) return;
    scheduled = true;
    requestAnimationFrame(flush);
    setTimeout(flush, 100);
  }

  function sized(n, span) {
    const s = FloskJobs.sizeText(n);
    span = span || element('span', 'size');
    span.title = s.exact;
    span.textContent = s.text;
    return span;
  }

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function duration(seconds) {
    if (!isFinite(seconds)) return '';
    if (seconds < 60) return Math.ceil(seconds) + ' s';
    const m = Math.floor(seconds / 60);
    return m + ' min ' + Math.round(seconds - 60 * m) + ' s';
  }

  // A result's element as it starts, made once and copied for each job (a copy costs a
  // fraction of making its dozen elements anew): its heading, its progress row (only
  // while it works), its screen, status and what it keeps.
  const skeleton = (() => {
    const el = element('li', 'job');
    const heading = element('h3', 'job-name');
    heading.append(element('span', 'file-name'), ' ', element('span', 'size'), '');
    const progress = element('progress');
    progress.max = 100;
    progress.value = 0;
    const cancelButton = element('button', 'cancel', 'Cancel');
    cancelButton.type = 'button';
    const row = element('div', 'progress-row');
    row.append(progress, element('span', 'progress-text'), cancelButton);
    const screen = element('pre', 'screen');
    screen.tabIndex = 0;
    const status = element('p', 'status');
    status.setAttribute('role', 'status');
    el.append(heading, row, screen, status, element('p', 'keep'));
    return el;
  })();

  function build(job) {
    const el = skeleton.cloneNode(true);
    const [heading, row, screen, status, keep] = el.children;
    el.dataset.name = job.name;
    el.dataset.state = job.state;
    el.floskJob = job;
    heading.firstChild.textContent = job.name;
    job.sizeEl = heading.children[1];
    heading.lastChild.data = ' ' + (job.kind === 'pack' ? 'to pack' : 'to restore');
    if (job.state === 'working') {
      job.progressRow = row;
      job.progress = row.firstChild;
      job.progress.setAttribute('aria-label', 'Progress of ' + job.name);
      job.progressTextEl = row.children[1];
      row.lastChild.setAttribute('aria-label', 'Cancel ' + job.name);
    } else {
      row.remove();
    }
    job.screenEl = screen;
    screen.setAttribute('aria-label', 'What ' + (job.kind === 'pack' ? 'flosk' : 'unflosk') +
                        ' shows for ' + job.name);
    screen.textContent = job.screen.text();
    job.statusEl = status;
    job.keepEl = keep;
    job.el = el;
    job.shown = {state: 'working', consumed: -1, status: null, offered: false, held: false,
                 size: null};
    show(job);
    return el;
  }

  function showProgress(job) {
    job.screen.report(job.consumed);
    job.screenEl.textContent = job.screen.text();
    if (job.size <= 0) return;
    const share = Math.min(1, job.consumed / job.size);
    job.progress.value = 100 * share;
    const seconds = (job.progressAt - job.started) / 1000;
    let text = Math.floor(100 * share) + ' %';
    if (seconds > 0 && job.consumed > 0) {
      const rate = job.consumed / seconds;
      text += ' · ' + FloskJobs.sizeText(Math.round(rate)).text + '/s · ' +
          duration((job.size - job.consumed) / rate) + ' left';
    }
    job.progressTextEl.textContent = text;
  }

  function showStatus(job) {
    const [before, damage, after] = job.statusParts;
    job.statusEl.replaceChildren(before);
    if (damage) job.statusEl.append(element('span', 'damage', damage));
    if (after) job.statusEl.append(after);
  }

  function link(job) {
    const a = element('a', 'download');
    a.href = job.url;
    a.download = job.download;
    const what = job.kind === 'pack' ? 'packed' : job.salvaged ? 'salvaged' : 'restored';
    a.append('Save ' + job.download + ' (' + what + ', ', sized(job.resultSize), ')');
    return a;
  }

  // What changed in the job since it was last shown.
  function show(job) {
    const shown = job.shown;
    if (shown.size !== job.size) sized(shown.size = job.size, job.sizeEl);
    if (job.state === 'working') {
      if (shown.status !== job.statusText) {
        job.statusEl.textContent = shown.status = job.statusText;
        job.progressTextEl.textContent = job.progressText;
      }
      if (job.consumed !== shown.consumed) {
        shown.consumed = job.consumed;
        showProgress(job);
      }
      return;
    }
    if (shown.state === 'working') {
      if (job.progressRow) job.progressRow.remove();
      job.screenEl.textContent = job.screen.text();
      shown.state = job.state;
    }
    if (shown.status !== job.statusParts) {
      shown.status = job.statusParts;
      showStatus(job);
    }
    if (job.offered && !shown.offered) {
      shown.offered = true;
      job.keepEl.replaceChildren(link(job));
      job.el.dataset.elapsedMs = String(Math.round(performance.timeOrigin + performance.now() -
                                                   job.started));
    } else if (!job.offered && job.what && job.what.salvage && !shown.held) {
      shown.held = true;
      const button = element('button', 'salvage');
      button.type = 'button';
      button.append('Keep the ', sized(job.resultSize), ' restored before the damage');
      job.keepEl.append(button);
    }
    job.el.dataset.state = job.state;
  }

  function flush() {
    scheduled = false;
    // New results, as many as fit in a part of the frame, so that the messages of the
    // workers are taken meanwhile.
    if (unshown.length > 0) {
      const fragment = document.createDocumentFragment();
      const until = performance.now() + BUILD_MS;
      let n = 0;
      while (unshownHead < unshown.length && (n++ % 64 !== 0 || performance.now() < until)) {
        fragment.append(build(unshown[unshownHead++]));
      }
      resultsEl.append(fragment);
      if (unshownHead < unshown.length) {
        schedule();
      } else {
        unshown.length = 0;
        unshownHead = 0;
      }
    }
    for (const job of changed) show(job);
    changed.clear();
    if (working === 0) updateZip();
  }

  resultsEl.addEventListener('click', (event) => {
    const button = event.target.closest('button');
    const el = button && button.closest('.job');
    if (!el || !el.floskJob) return;
    if (button.classList.contains('cancel')) cancel(el.floskJob);
    else if (button.classList.contains('salvage')) salvage(el.floskJob);
  });

  // --- Files, folders and drops.

  function kindNow() {
    return pack.checked ? 'pack' : 'restore';
  }

  input.addEventListener('change', () => {
    const files = [...input.files];
    input.value = '';  // the same file chosen again is a new result
    if (files.length > 0) add(files.map((file) => ({file, path: file.name})), kindNow());
  });

  // Every file under the folder, by its path from the folder's own name on.
  folderInput.addEventListener('change', () => {
    const items = [...folderInput.files].map(
        (file) => ({file, path: file.webkitRelativePath || file.name}));
    folderInput.value = '';
    items.sort((a, b) => comparePaths(a.path, b.path));
    if (items.length > 0) add(items, kindNow());
  });

  pack.addEventListener('change', () => {
    inputLabel.textContent = pack.checked ? 'Files to pack' : 'Packed files to restore';
  });

  if (fromDisk) sample.hidden = true;  // nothing of the site can be fetched from disk
  sample.addEventListener('click', async () => {
    try {
      const response = await fetch('sample.pak');
      if (!response.ok) throw new Error('HTTP ' + response.status);
      add([{file: new File([await response.blob()], 'sample.pak'), path: 'sample.pak'}],
          'restore');
    } catch (e) {
      const job = makeJob(new File([], 'sample.pak'), 'sample.pak', 'restore');
      unshown.push(job);
      fail(job, 'cannot be read: ' + e.message);
      flush();
    }
  });

  function entryFile(entry) {
    return new Promise((resolve, reject) => entry.file(resolve, reject));
  }

  // A dropped folder's files, every level read (a reader gives its entries in batches,
  // until an empty one), sorted by path; one that cannot be read is kept with its error.
  async function folderFiles(entry, path, out) {
    if (entry.isFile) {
      try {
        out.push({file: await entryFile(entry), path});
      } catch (e) {
        out.push({path, error: e.message || String(e)});
      }
      return;
    }
    const reader = entry.createReader();
    const children = [];
    try {
      for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (batch.length === 0) break;
        children.push(...batch);
      }
    } catch (e) {
      out.push({path, error: e.message || String(e)});
    }
    await Promise.all(children.map((child) => folderFiles(child, path + '/' + child.name, out)));
  }

  // taken: [{file, path}] or [{entry}] in the order dropped; a folder's files come sorted
  // by path, and one that cannot be read gets a result that says so, in its place.
  async function dropped(taken, kind) {
    const lists = await Promise.all(taken.map(async (t) => {
      if (t.file) return [t];
      const out = [];
      await folderFiles(t.entry, t.entry.name, out);
      return out.sort((a, b) => comparePaths(a.path, b.path));
    }));
    let batch = [];
    for (const item of lists.flat()) {
      if (item.file) {
        batch.push(item);
        continue;
      }
      add(batch, kind);
      batch = [];
      const job = makeJob(new File([], item.path), item.path, kind);
      unshown.push(job);
      fail(job, 'cannot be read: ' + item.error);
    }
    add(batch, kind);
  }

  // Drops anywhere on the page; the zone only shows where. Entries are taken while the
  // drop is on (the items are gone after it), then folders are read.
  function onDrop(event) {
    event.preventDefault();
    drop.classList.remove('over');
    const transfer = event.dataTransfer;
    if (!transfer) return;
    const taken = [];
    for (const item of transfer.items || []) {
      if (item.kind !== 'file') continue;
      const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
      const file = entry && entry.isDirectory ? null : item.getAsFile();
      if (file) taken.push({file, path: entry ? entry.name : file.name});
      else if (entry) taken.push({entry});
    }
    if (taken.length === 0) {
      for (const file of transfer.files || []) taken.push({file, path: file.name});
    }
    dropped(taken, kindNow());
  }
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  document.addEventListener('dragleave', (event) => {
    if (event.target === document.documentElement || !event.relatedTarget) {
      drop.classList.remove('over');
    }
  });
  document.addEventListener('drop', onDrop);
  // A drop that does not bubble still reaches the zone it was made on.
  drop.addEventListener('drop', (event) => {
    event.stopPropagation();
    onDrop(event);
  });

  for (let i = 0; i < POOL_SIZE; i++) startWorker(i === 0);

  // Once loaded, the page works without the server: the service worker keeps its files.
  if (!fromDisk && 'serviceWorker' in navigator) {
    navigator.serviceWorker.register('sw.js').catch(() => {});
  }
})();
