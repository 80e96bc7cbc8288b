// web/flosk_jobs.js -- one restore or pack through the module (flosk_web.c): the bytes
// come from a source on request and go to a sink in pieces; the names and the status
// line as flosk gives them. Loaded by the worker (importScripts) and by Node (require).
(function (root) {
  'use strict';

  // Bytes of a file read at once. Each read of a File is a round trip to the browser's
  // own process, so the count of reads is what costs: 99 MB read in 1 MiB slices took
  // 390 ms in a worker, in 16 MiB slices 152 ms (and the page restores about 30 % faster).
  const SLICE = 16 << 20;
  const STATUS = ['OK', 'ERROR', 'DAMAGED'];  // flosk_status, in its order
  // flosk_damage, in its order, without FLOSK_DAMAGE_
  const DAMAGE = ['NONE', 'NOT_PACKED', 'CODE_ABOVE_NEXT', 'FOURTH_WIDEN', 'DICTIONARY_FULL',
                  'CYCLIC_CHAIN', 'TRUNCATED', 'WRONG_CHECK', 'UNCHECKED_TAIL', 'MISSING_CHECK',
                  'AFTER_CHECK'];

  function hasPakSuffix(name) {
    return name.length >= 4 && name.slice(-4).replace(/[A-Z]/g, (c) => c.toLowerCase()) === '.pak';
  }

  // flosk -d's name for the restored file: the name less .pak in any case (REPORT.PAK
  // gives REPORT). flosk refuses other names without -o; the page gives them .out.
  function restoredName(name) {
    const base = hasPakSuffix(name) ? name.slice(0, -4) : '';
    return base !== '' ? base : name + '.out';
  }

  function packedName(name) {
    return name + '.pak';
  }

  // A download name not yet taken, made as browsers make a second download of the same
  // name: NAME (2).EXT, NAME (3).EXT, ..., the number before the last extension (none for
  // a name that starts with its only dot). taken: a Set of names, to which it is added.
  function uniqueName(name, taken) {
    let unique = name;
    if (taken.has(unique)) {
      const dot = name.lastIndexOf('.');
      const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
      for (let n = 2; taken.has(unique); n++) unique = stem + ' (' + n + ')' + ext;
    }
    taken.add(unique);
    return unique;
  }

  // A size as people read it, in powers of 1000 (kB, MB, GB, TB) with three significant
  // digits, and the exact count for the hover text.
  function sizeText(n) {
    const exact = bytes(n);
    if (n < 1000) return {text: exact, exact};
    const units = ['kB', 'MB', 'GB', 'TB'];
    let value = n / 1000;
    let unit = 0;
    while (value >= 999.5 && unit < units.length - 1) {  // 999.5 would show as 1000
      value /= 1000;
      unit++;
    }
    const digits = value >= 99.95 ? 0 : value >= 9.995 ? 1 : 2;
    return {text: value.toFixed(digits) + ' ' + units[unit], exact};
  }

  // How unflosk shows a name: letters a to z in capitals, nothing else changed.
  function shownName(name) {
    return name.replace(/[a-z]/g, (c) => c.toUpperCase());
  }

  function bytes(n) {
    return n === 1 ? '1 byte' : n + ' bytes';
  }

  function percent(part, whole) {
    return (whole > 0 ? (100 * part) / whole : 0).toFixed(1) + '%';
  }

  // What the page does with a finished job (report: readReport's), by the library's own
  // judgement: the state, whether the result is offered at once, whether Salvage would
  // keep bytes.
  function outcome(kind, report) {
    if (report.status === 'ERROR') return {state: 'error', offer: false, salvage: false};
    if (kind === 'pack') return {state: 'packed', offer: true, salvage: false};
    if (report.status === 'OK') return {state: 'restored', offer: true, salvage: false};
    if (report.damage === 'NOT_PACKED') return {state: 'not-packed', offer: false, salvage: false};
    return {state: 'damaged', offer: report.sound,
            salvage: !report.sound && report.restored > 0};
  }

  // Until the library describes the outcome itself: flosk's words for it.
  function describeOf(r) {
    if (r.describe !== null && r.describe !== undefined) return r.describe;
    if (r.status === 'ERROR') return r.reason || 'failed';
    if (r.status === 'DAMAGED') {
      return 'damaged stream at byte ' + r.damageByte + ', bit ' + r.damageBit + ': ' + r.reason;
    }
    return r.padding ? 'warning: ' + bytes(r.trailing) + ' of padding after the end ignored' : '';
  }

  // flosk -v's line for a pack: the sizes, the ratio, the output.
  function packedLine(name, read, written, output) {
    return 'flosk: ' + name + ': packed ' + bytes(read) + ' into ' + written + ' (' +
        percent(written, read) + '), ' + output;
  }

  // The status line for a finished job, in flosk's words, as three parts: what comes
  // before the damage text, the damage text (empty unless damaged), what follows it. job:
  // {kind, name, output, report, read, written, salvaged, error}.
  function statusParts(job) {
    const r = job.report;
    const head = 'flosk: ' + job.name + ': ';
    const said = describeOf(r);
    if (r.status === 'ERROR') return [head + (job.error || said), '', ''];
    if (job.kind === 'pack') return [packedLine(job.name, job.read, job.written, job.output), '', ''];
    const kept = bytes(r.restored);
    if (r.status === 'DAMAGED') {
      const what = outcome(job.kind, r);
      let tail;
      if (what.offer || job.salvaged) tail = '; kept ' + kept + ' in ' + job.output;
      else if (what.salvage) tail = '; nothing kept (Salvage keeps the ' + kept + ' before it)';
      else tail = '; nothing kept';
      return [head, said, tail];
    }
    // flosk -v's line, and the warning that flosk prints before it.
    const streams = r.streams > 1 ? ' (' + r.streams + ' streams)'
                                  : r.checked < r.streams ? ' (no check stored)' : '';
    return [head + 'restored ' + kept + ' from ' + r.consumed + streams + ', ' + job.output +
            (said ? '; ' + said : ''), '', ''];
  }

  function statusText(job) {
    return statusParts(job).join('');
  }

  // Hands out a Blob (a File) in slices; FileReaderSync exists in workers only.
  function blobSource(blob) {
    const reader = new FileReaderSync();
    let pos = 0;
    let slice = new Uint8Array(0);
    let at = 0;
    return {
      size: blob.size,
      read(max) {
        if (at === slice.length) {
          if (pos >= blob.size) return slice.subarray(0, 0);
          slice = new Uint8Array(reader.readAsArrayBuffer(blob.slice(pos, pos + SLICE)));
          pos += slice.length;
          at = 0;
          if (slice.length === 0) throw new Error('the file became shorter while it was read');
        }
        const n = Math.min(max, slice.length - at);
        at += n;
        return slice.subarray(at - n, at);
      },
    };
  }

  function bytesSource(data) {
    let pos = 0;
    return {
      size: data.length,
      read(max) {
        const n = Math.min(max, data.length - pos);
        pos += n;
        return data.subarray(pos - n, pos);
      },
    };
  }

  // The library writes in blocks of a few KB: they are gathered into slices of SLICE
  // bytes, and each full slice, then the last one, goes to handOn, so that a large result
  // is a few hundred pieces, not a million.
  function pieceSink(handOn) {
    let slice = null;
    let fill = 0;
    function flush() {
      handOn(fill === slice.length ? slice : slice.slice(0, fill));
      slice = null;
      fill = 0;
    }
    return {
      write(view) {
        for (let at = 0; at < view.length;) {
          if (slice === null) slice = new Uint8Array(SLICE);
          const n = Math.min(view.length - at, slice.length - fill);
          slice.set(view.subarray(at, at + n), fill);
          fill += n;
          at += n;
          if (fill === slice.length) flush();
        }
      },
      finish() {
        if (fill > 0) flush();
      },
    };
  }

  // Writes into a file of the origin-private file system through its sync access
  // handle, in slices of SLICE bytes (each write is a call into the browser, and the
  // library writes a few KB at a time), each slice also given to also.write. finish()
  // writes the last one, flushes and closes the file, so that the page can take it.
  function handleSink(handle, also) {
    const slice = new Uint8Array(SLICE);
    let fill = 0;
    let at = 0;
    function flush() {
      const view = slice.subarray(0, fill);
      const n = handle.write(view, {at});
      if (n !== view.length) throw new Error('the disk is full (' + (at + n) + ' bytes kept)');
      if (also) also.write(view);
      at += n;
      fill = 0;
    }
    return {
      write(view) {
        for (let from = 0; from < view.length;) {
          const n = Math.min(view.length - from, slice.length - fill);
          slice.set(view.subarray(from, from + n), fill);
          fill += n;
          from += n;
          if (fill === slice.length) flush();
        }
      },
      finish() {
        if (fill > 0) flush();
        handle.flush();
        handle.close();
      },
    };
  }

  // The reflected CRC-32 of zip and gzip (polynomial 0xEDB88320), eight bytes a step.
  const CRC_TABLES = (() => {
    const t = new Int32Array(8 * 256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      t[n] = c;
    }
    for (let k = 1; k < 8; k++) {
      for (let n = 0; n < 256; n++) {
        const before = t[(k - 1) * 256 + n];
        t[k * 256 + n] = (before >>> 8) ^ t[before & 0xff];
      }
    }
    return t;
  })();

  function crc32(crc, view) {
    const t = CRC_TABLES;
    let c = ~crc;
    let i = 0;
    const n = view.length;
    for (; i + 8 <= n; i += 8) {
      c ^= view[i] | (view[i + 1] << 8) | (view[i + 2] << 16) | (view[i + 3] << 24);
      c = t[1792 + (c & 0xff)] ^ t[1536 + ((c >>> 8) & 0xff)] ^ t[1280 + ((c >>> 16) & 0xff)] ^
          t[1024 + (c >>> 24)] ^ t[768 + view[i + 4]] ^ t[512 + view[i + 5]] ^
          t[256 + view[i + 6]] ^ t[view[i + 7]];
    }
    for (; i < n; i++) c = t[(c ^ view[i]) & 0xff] ^ (c >>> 8);
    return ~c >>> 0;
  }

  // Keeps nothing but the CRC-32 of what it was given.
  function crcSink() {
    let crc = 0;
    return {
      write(view) { crc = crc32(crc, view); },
      value() { return crc; },
    };
  }

  function bytesSink() {
    const pieces = [];
    let total = 0;
    return {
      write(view) {
        pieces.push(view.slice());
        total += view.length;
      },
      result() {
        const all = new Uint8Array(total);
        let at = 0;
        for (const p of pieces) {
          all.set(p, at);
          at += p.length;
        }
        return all;
      },
    };
  }

  function readReport(module, address) {
    const f = module.HEAPF64.subarray(address / 8, address / 8 + 12);
    const text = (at) => {
      const p = module.HEAPU32[(address + at) / 4];
      return p ? module.UTF8ToString(p) : null;
    };
    return {
      status: STATUS[f[0]],
      restored: f[1],
      consumed: f[2],
      damageByte: f[3],
      damageBit: f[4],
      streams: f[5],
      checked: f[6],
      trailing: f[7],
      padding: f[8] !== 0,
      damage: DAMAGE[f[9]],
      classicStatus: f[10],
      sound: f[11] !== 0,
      reason: text(96),
      describe: text(100),
    };
  }

  // Runs one job on the module: kind 'restore' or 'pack'. progress(consumed) is called
  // as the restorer's display ticks. Returns {report, read, written, error}: error is the
  // source's or the sink's own message when one of them failed.
  function runJob(module, kind, source, sink, progress) {
    const job = {read: 0, written: 0, error: null};
    module.floskJob = {
      read(address, size) {
        try {
          const got = source.read(size);
          module.HEAPU8.set(got, address);
          job.read += got.length;
          return got.length;
        } catch (e) {
          job.error = 'cannot be read: ' + e.message;
          return -1;
        }
      },
      write(address, size) {
        try {
          sink.write(module.HEAPU8.subarray(address, address + size));
          job.written += size;
          return 0;
        } catch (e) {
          job.error = 'the result cannot be kept: ' + e.message;
          return 1;
        }
      },
      progress(consumed) {
        if (progress) progress(consumed);
      },
    };
    try {
      job.report = readReport(module, kind === 'pack' ? module._web_pack(0) : module._web_restore());
    } finally {
      module.floskJob = null;
    }
    return job;
  }

  const api = {
    SLICE, hasPakSuffix, restoredName, packedName, shownName, uniqueName, sizeText, outcome,
    describeOf, packedLine, statusParts, statusText, blobSource, bytesSource, pieceSink,
    handleSink, crc32, crcSink, bytesSink, runJob,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.FloskJobs = api;
})(typeof self !== 'undefined' ? self : this);
