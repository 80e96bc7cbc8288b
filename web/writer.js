// web/writer.js -- writes one result into its file of the origin-private file system
// through a sync access handle, beside the worker that restores it, so that the writes
// take none of the restorer's time. Started by worker.js; its messages, in order:
// {type: 'open', store: {dir, name}}, then {type: 'write', bytes, length} for each piece
// (each answered with 'written' and its buffer given back, so that the restorer keeps
// only a few in flight and allocates none anew), then
// {type: 'close'}, answered with 'closed'. An error answers any of them with its reason.
'use strict';
let handle = null;
let at = 0;
let failed = null;
let chain = Promise.resolve();

async function open(store) {
  const root = await navigator.storage.getDirectory();
  const dir = await root.getDirectoryHandle(store.dir, {create: true});
  const file = await dir.getFileHandle(store.name, {create: true});
  handle = await file.createSyncAccessHandle();
  handle.truncate(0);
  at = 0;
}

function write(bytes, length) {
  const n = handle.write(new Uint8Array(bytes, 0, length), {at});
  at += n;
  if (n !== length) throw new Error('the disk is full (' + at + ' bytes kept)');
}

// Closed without a flush to the disk: the file lives only as long as the page keeps it on
// offer, and what was written is what the page reads back, flushed or not.
function close() {
  handle.close();
  handle = null;
}

async function handleMessage(m) {
  if (failed && m.type !== 'close') {
    postMessage({type: m.type === 'open' ? 'opened' : 'written', error: failed});
    return;
  }
  try {
    if (m.type === 'open') {
      failed = null;
      await open(m.store);
      postMessage({type: 'opened', error: null});
    } else if (m.type === 'write') {
      write(m.bytes, m.length);
      // The buffer goes back, to be filled again.
      postMessage({type: 'written', error: null, bytes: m.bytes}, [m.bytes]);
    } else {
      if (handle) close();
      postMessage({type: 'closed', error: failed});
      failed = null;
    }
  } catch (e) {
    failed = e.message || String(e);
    if (handle) {
      try { handle.close(); } catch (ignored) { /* it is gone either way */ }
      handle = null;
    }
    postMessage({type: m.type === 'open' ? 'opened' : m.type === 'write' ? 'written' : 'closed',
                 error: failed});
  }
}

onmessage = (event) => {
  chain = chain.then(() => handleMessage(event.data));
};
