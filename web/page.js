// web/page.js -- the page: every chosen or dropped file gets a result of its own, in the
// order chosen, worked on one after another by the worker; each shows unflosk's screen
// and flosk's status line and offers its result, and two or more results are offered as
// one zip too. Results live in the origin-private file system while they are on offer
// (in memory where there is none) and are removed when cancelled or when the page closes.
(function () {
  'use strict';

  const input = document.getElementById('file');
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

  const jobs = [];       // every file chosen, in order
  const queue = [];      // those not yet given to the worker
  const taken = new Set();  // download names given out, each once
  let running = null;    // the job the worker has
  let worker = null;
  let workerUrl = null;  // a promise of the worker's script URL, null where none can run
  let nextId = 1;
  let zipUrl = null;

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

  const storeReady = openStore();

  async function removeStored(job) {
    const store = await storeReady;
    if (!store || !job.storeName) return;
    // A worker that was stopped lets go of its file a moment later.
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
    storeReady.then((store) => {
      if (store) store.root.removeEntry(store.name, {recursive: true}).catch(() => {});
    });
  });

  // --- The worker.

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

  function cannotRun(why) {
    serveNote.hidden = false;
    for (const job of queue.splice(0)) fail(job, 'the restorer cannot run here: ' + why);
  }

  function startWorker() {
    if (!workerUrl) workerUrl = fromDisk ? loadBundle() : Promise.resolve('worker.js');
    const w = workerUrl.then((url) => {
      const made = new Worker(url);
      made.onmessage = (event) => {
        const job = jobs.find((j) => j.id === event.data.id);
        if (job && job === running) onMessage(job, event.data);
      };
      made.onerror = (e) => {
        e.preventDefault();
        if (worker !== w) return;
        worker = null;
        if (running) {
          const job = running;
          running = null;
          fail(job, 'the restorer could not run: ' + (e.message || 'it failed to load'));
          pump();
        }
      };
      return made;
    });
    w.catch((e) => {
      if (worker === w) worker = null;
      cannotRun(e.message || String(e));
    });
    worker = w;
  }

  // --- Presentation.

  function sized(n) {
    const s = FloskJobs.sizeText(n);
    const span = document.createElement('span');
    span.className = 'size';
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

  function setState(job, state) {
    job.state = state;
    job.el.dataset.state = state;
  }

  function makeJob(file, kind) {
    const id = nextId++;
    const output = kind === 'pack' ? FloskJobs.packedName(file.name)
                                   : FloskJobs.restoredName(file.name);
    const job = {
      id, kind, file, name: file.name, size: file.size, state: 'working',
      download: FloskJobs.uniqueName(output, taken), storeName: null, pieces: [],
      started: 0, kept: null, held: null, crc: 0, salvaged: false,
      // unflosk shows the packed file's name as it reads it from its command line: in
      // capitals and closed by the blank that ends it there.
      screen: kind === 'pack' ? new FloskScreen.PackScreen(file.name, file.size)
                              : new FloskScreen.RestoreScreen(FloskJobs.shownName(file.name) + ' ',
                                                              file.size),
    };
    const el = element('li', 'job');
    el.dataset.name = file.name;
    job.el = el;
    setState(job, 'working');

    const heading = element('h3', 'job-name');
    heading.append(element('span', 'file-name', file.name), ' ', sized(file.size),
                   ' ' + (kind === 'pack' ? 'to pack' : 'to restore'));
    job.progress = element('progress');
    job.progress.max = 100;
    job.progress.value = 0;
    job.progress.setAttribute('aria-label', 'Progress of ' + file.name);
    job.progressText = element('span', 'progress-text', 'waiting');
    job.cancel = element('button', 'cancel', 'Cancel');
    job.cancel.type = 'button';
    job.cancel.setAttribute('aria-label', 'Cancel ' + file.name);
    job.cancel.addEventListener('click', () => cancel(job));
    job.progressRow = element('div', 'progress-row');
    job.progressRow.append(job.progress, job.progressText, job.cancel);
    job.screenEl = element('pre', 'screen');
    job.screenEl.tabIndex = 0;
    job.screenEl.setAttribute('aria-label', 'What ' + (kind === 'pack' ? 'flosk' : 'unflosk') +
                              ' shows for ' + file.name);
    job.screenEl.textContent = job.screen.text();
    job.status = element('p', 'status', 'Waiting for the files before it.');
    job.status.setAttribute('role', 'status');
    job.keep = element('p', 'keep');
    el.append(heading, job.progressRow, job.screenEl, job.status, job.keep);
    return job;
  }

  function showProgress(job, consumed, at) {
    job.screen.report(consumed);
    job.screenEl.textContent = job.screen.text();
    if (job.size <= 0) return;
    const share = Math.min(1, consumed / job.size);
    job.progress.value = 100 * share;
    const seconds = (at - job.started) / 1000;
    let text = Math.floor(100 * share) + ' %';
    if (seconds > 0 && consumed > 0) {
      const rate = consumed / seconds;
      text += ' · ' + FloskJobs.sizeText(Math.round(rate)).text + '/s · ' +
          duration((job.size - consumed) / rate) + ' left';
    }
    job.progressText.textContent = text;
  }

  function endProgress(job) {
    job.progressRow.remove();
  }

  function showStatus(job, parts) {
    const [before, damage, after] = parts;
    job.status.replaceChildren(before);
    if (damage) job.status.append(element('span', 'damage', damage));
    if (after) job.status.append(after);
  }

  function offer(job, blob) {
    job.kept = blob;
    job.finished = new Date();
    const url = URL.createObjectURL(blob);
    job.url = url;
    const link = element('a', 'download');
    link.href = url;
    link.download = job.download;
    const what = job.kind === 'pack' ? 'packed' : job.salvaged ? 'salvaged' : 'restored';
    link.append('Save ' + job.download + ' (' + what + ', ', sized(blob.size), ')');
    job.keep.append(link);
    job.el.dataset.elapsedMs = String(Math.round(performance.timeOrigin + performance.now() -
                                                 job.started));
    updateZip();
    return link;
  }

  function updateZip() {
    const kept = jobs.filter((j) => j.kept);
    if (zipUrl) URL.revokeObjectURL(zipUrl);
    zipUrl = null;
    zipRow.replaceChildren();
    if (kept.length < 2) return;
    const zip = FloskZip.zipBlob(kept.map((j) => ({
      name: j.download, size: j.kept.size, crc: j.crc, data: j.kept, modified: j.finished,
    })));
    zipUrl = URL.createObjectURL(zip);
    const link = element('a', 'download');
    link.id = 'zip';
    link.href = zipUrl;
    link.download = ZIP_NAME;
    link.append('Save all ' + kept.length + ' results as ' + ZIP_NAME + ' (', sized(zip.size), ')');
    zipRow.append(link);
  }

  // --- The jobs.

  function pump() {
    if (running || queue.length === 0) return;
    const job = queue.shift();
    running = job;
    if (!worker) startWorker();
    const w = worker;
    job.status.textContent = (job.kind === 'pack' ? 'Packing ' : 'Restoring ') + job.name + '...';
    job.progressText.textContent = '0 %';
    storeReady.then(async (store) => {
      if (running !== job) return;
      if (store) job.storeName = job.id + '-' + randomId();
      const made = await w;
      if (running !== job) return;
      made.postMessage({id: job.id, kind: job.kind, file: job.file,
                        store: store ? {dir: store.name, name: job.storeName} : null});
    }).catch(() => {});
  }

  function add(files, kind) {
    for (const file of files) {
      const job = makeJob(file, kind);
      jobs.push(job);
      queue.push(job);
      resultsEl.append(job.el);
    }
    pump();
  }

  function fail(job, why) {
    setState(job, 'error');
    endProgress(job);
    if (job.kind !== 'pack') {
      job.screen.failed();
      job.screenEl.textContent = job.screen.text();
    }
    showStatus(job, ['flosk: ' + job.name + ': ' + why, '', '']);
    removeStored(job);
  }

  function onMessage(job, message) {
    if (message.type === 'started') {
      job.started = message.at;
      job.stored = message.stored;
      if (!message.stored && message.why) sayInMemory(message.why);
    } else if (message.type === 'progress') {
      showProgress(job, message.consumed, message.at);
    } else if (message.type === 'piece') {
      // Into the browser's blob storage now, while the worker restores the next piece.
      job.pieces.push(new Blob([message.piece]));
    } else {
      running = null;
      pump();
      if (message.type === 'failed') fail(job, message.error);
      else finish(job, message).catch((e) => fail(job, 'the result cannot be kept: ' + e.message));
    }
  }

  async function resultOf(job) {
    if (!job.stored) return new Blob(job.pieces, {type: 'application/octet-stream'});
    const store = await storeReady;
    const handle = await store.dir.getFileHandle(job.storeName);
    return handle.getFile();
  }

  async function finish(job, message) {
    const r = message.report;
    const what = FloskJobs.outcome(job.kind, r);
    const done = {kind: job.kind, name: job.name, output: job.download, report: r,
                  read: message.read, written: message.written, error: message.error,
                  salvaged: false};
    job.done = done;
    job.crc = message.crc;
    endProgress(job);
    if (job.kind === 'pack') {
      if (what.state !== 'error') job.screen.ended(FloskJobs.packedLine(job.name, done.read,
                                                                          done.written, job.download));
    } else {
      job.screen.ended(what.state === 'error' ? 1 : r.classicStatus,
                       FloskJobs.shownName(job.download));
    }
    job.screenEl.textContent = job.screen.text();
    showStatus(job, FloskJobs.statusParts(done));
    if (what.offer || what.salvage) {
      const blob = await resultOf(job);
      if (what.offer) offer(job, blob);
      else offerSalvage(job, blob);
    } else {
      removeStored(job);
    }
    setState(job, what.state);
  }

  function offerSalvage(job, blob) {
    job.held = blob;
    const button = element('button', 'salvage');
    button.type = 'button';
    button.append('Keep the ', sized(blob.size), ' restored before the damage');
    button.addEventListener('click', () => {
      button.remove();
      job.salvaged = true;
      job.done.salvaged = true;
      showStatus(job, FloskJobs.statusParts(job.done));
      offer(job, job.held).focus();
    });
    job.keep.append(button);
  }

  function cancel(job) {
    if (job.state !== 'working') return;
    const at = queue.indexOf(job);
    if (at >= 0) queue.splice(at, 1);
    if (running === job) {
      running = null;
      const w = worker;
      worker = null;
      if (w) w.then((made) => made.terminate()).catch(() => {});
      removeStored(job);
      startWorker();
    }
    setState(job, 'cancelled');
    endProgress(job);
    showStatus(job, ['flosk: ' + job.name + ': cancelled; nothing kept', '', '']);
    pump();
  }

  startWorker();  // now, so that the module is loaded and warmed up by the time a file comes

  input.addEventListener('change', () => {
    const files = [...input.files];
    input.value = '';  // the same file chosen again is a new result
    if (files.length > 0) add(files, pack.checked ? 'pack' : 'restore');
  });

  pack.addEventListener('change', () => {
    inputLabel.textContent = pack.checked ? 'Files to pack' : 'Packed files to restore';
  });

  if (fromDisk) sample.hidden = true;  // nothing of the site can be fetched from disk
  sample.addEventListener('click', async () => {
    try {
      const response = await fetch('sample.pak');
      if (!response.ok) throw new Error('HTTP ' + response.status);
      add([new File([await response.blob()], 'sample.pak')], 'restore');
    } catch (e) {
      const job = makeJob(new File([], 'sample.pak'), 'restore');
      jobs.push(job);
      resultsEl.append(job.el);
      fail(job, 'cannot be read: ' + e.message);
    }
  });

  // Drops anywhere on the page; the zone only shows where.
  function onDrop(event) {
    event.preventDefault();
    drop.classList.remove('over');
    const files = event.dataTransfer && event.dataTransfer.files;
    if (files && files.length > 0) add([...files], pack.checked ? 'pack' : 'restore');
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

  // Once loaded, the page works without the server: the service worker keeps its files.
  if (!fromDisk && 'serviceWorker' in navigator) {
    navigator.serviceWorker.register('sw.js').catch(() => {});
  }
})();
