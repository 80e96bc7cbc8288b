// web/page.js -- the page: takes a chosen or dropped file, has the worker restore or pack
// it, shows unflosk's screen and flosk's status line, and offers the result.
(function () {
  'use strict';

  const input = document.getElementById('file');
  const inputLabel = document.getElementById('file-label');
  const pack = document.getElementById('pack');
  const sample = document.getElementById('sample');
  const drop = document.getElementById('drop');
  const screenEl = document.getElementById('screen');
  const statusEl = document.getElementById('status');
  const progressEl = document.getElementById('progress');
  const resultEl = document.getElementById('result');

  let worker = null;
  let running = null;  // {id, kind, name, output, screen, size}: the job being shown
  let nextId = 1;
  let offered = null;  // the blob: URL of the link on offer, revoked when replaced

  function say(text) {
    statusEl.textContent = text;
  }

  function clearResult() {
    if (offered) URL.revokeObjectURL(offered);
    offered = null;
    resultEl.replaceChildren();
    delete resultEl.dataset.elapsedMs;
  }

  function offer(blob, name, what) {
    offered = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = offered;
    link.download = name;
    link.textContent = 'Save ' + name + ' (' + what + ', ' + blob.size + ' bytes)';
    resultEl.append(link);
    return link;
  }

  function showScreen() {
    screenEl.textContent = running && running.screen ? running.screen.text() : '';
  }

  function onMessage(job, message) {
    if (running !== job) return;
    if (message.type === 'started') {
      job.started = message.at;
      return;
    }
    if (message.type === 'piece') {
      // Into the browser's blob storage now, while the worker restores the next piece.
      job.pieces.push(new Blob([message.piece]));
      return;
    }
    if (message.type === 'progress') {
      if (job.screen) {
        job.screen.report(message.consumed);
        showScreen();
      }
      if (job.size > 0) progressEl.value = Math.min(100, (message.consumed * 100) / job.size);
      return;
    }
    progressEl.hidden = true;
    running = null;
    if (message.type === 'failed') {
      if (job.screen) job.screen.failed();
      screenEl.textContent = job.screen ? job.screen.text() : '';
      say('flosk: ' + job.name + ': ' + message.error);
      return;
    }
    finish(job, message);
  }

  function finish(job, message) {
    const r = message.report;
    const done = {kind: job.kind, name: job.name, output: job.output, report: r,
                  read: message.read, written: message.written, error: message.error,
                  salvaged: false};
    const result = new Blob(job.pieces, {type: 'application/octet-stream'});
    // From the worker's start on the file to the result ready to offer.
    const now = performance.timeOrigin + performance.now();
    resultEl.dataset.elapsedMs = String(Math.round(now - job.started));
    // unflosk cannot take the share of an empty file at its first report: it ends with
    // the failure lines there, whatever the library calls the file.
    if (r.status === 'ERROR' || (job.screen && job.size === 0)) {
      if (job.screen) job.screen.failed();
      if (r.status === 'DAMAGED') offerSalvage(done, result);
    } else if (job.kind === 'pack') {
      offer(result, job.output, 'packed');
    } else if (r.status === 'OK') {
      job.screen.restored(FloskJobs.shownName(job.output));
      offer(result, job.output, 'restored');
    } else {
      job.screen.damaged();
      offerSalvage(done, result);
    }
    if (job.screen) screenEl.textContent = job.screen.text();
    say(FloskJobs.statusText(done));
  }

  // A damaged stream: where and why, and the bytes before it only when asked for.
  function offerSalvage(done, blob) {
    const r = done.report;
    const damage = document.createElement('p');
    damage.id = 'damage';
    damage.textContent = 'Damaged stream at byte ' + r.damageByte + ', bit ' + r.damageBit +
        ': ' + r.reason;
    const button = document.createElement('button');
    button.type = 'button';
    button.id = 'salvage';
    button.textContent = 'Keep the ' + blob.size + ' bytes restored before the damage';
    button.addEventListener('click', () => {
      button.remove();
      done.salvaged = true;
      offer(blob, done.output, 'salvaged').focus();
      say(FloskJobs.statusText(done));
    });
    resultEl.append(damage, button);
  }

  // Started with the page, so that the module is loaded and warmed up by the time a
  // file comes.
  function startWorker() {
    worker = new Worker('worker.js');
    worker.onerror = (e) => {
      e.preventDefault();
      worker = null;
      if (!running) return;
      onMessage(running, {type: 'failed', error: 'the restorer could not run: ' + e.message});
    };
  }

  function start(file) {
    const kind = pack.checked ? 'pack' : 'restore';
    // A new file replaces the one under way: its worker is stopped, not waited for.
    if (running && worker) {
      worker.terminate();
      worker = null;
    }
    if (!worker) startWorker();
    clearResult();
    const job = {
      id: nextId++, kind, name: file.name, size: file.size, pieces: [], started: 0,
      output: kind === 'pack' ? FloskJobs.packedName(file.name)
                              : FloskJobs.restoredName(file.name),
      // unflosk shows the packed file's name as it reads it from its command line: in
      // capitals and closed by the blank that ends it there.
      screen: kind === 'pack' ? null
                              : new FloskScreen.RestoreScreen(FloskJobs.shownName(file.name) + ' ',
                                                              file.size),
    };
    running = job;
    const w = worker;
    w.onmessage = (event) => {
      if (event.data.id === job.id) onMessage(job, event.data);
    };
    showScreen();
    progressEl.value = 0;
    progressEl.hidden = false;
    say((kind === 'pack' ? 'Packing ' : 'Restoring ') + file.name + '...');
    w.postMessage({id: job.id, kind, file});
  }

  startWorker();

  input.addEventListener('change', () => {
    const file = input.files[0];
    if (file) start(file);
  });

  pack.addEventListener('change', () => {
    inputLabel.textContent = pack.checked ? 'File to pack' : 'Packed file to restore';
  });

  sample.addEventListener('click', async () => {
    pack.checked = false;
    inputLabel.textContent = 'Packed file to restore';
    try {
      const response = await fetch('sample.pak');
      if (!response.ok) throw new Error('HTTP ' + response.status);
      start(new File([await response.blob()], 'SAMPLE.PAK'));
    } catch (e) {
      say('flosk: SAMPLE.PAK: cannot be read: ' + e.message);
    }
  });

  // Drops anywhere on the page; the zone only shows where.
  function onDrop(event) {
    event.preventDefault();
    drop.classList.remove('over');
    const files = event.dataTransfer && event.dataTransfer.files;
    if (!files || files.length === 0) {
      say('Nothing to restore was dropped: drop a file.');
      return;
    }
    start(files[0]);
    if (files.length > 1) say(statusEl.textContent + ' (one file at a time: the others are left)');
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
})();
