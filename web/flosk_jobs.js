// web/flosk_jobs.js -- one restore or pack through the module (flosk_web.c): the bytes
// come from a source on request and go to a sink in pieces; the names and the status
// line as flosk gives them. Loaded by the worker (importScripts) and by Node (require).
(function (root) {
  'use strict';

  // Bytes of a file read at once. Each read of a File is a round trip to the browser's
  // own process, so the count of reads is what costs: 99 MB read in 1 MiB slices took
  // 390 ms in a worker, in 16 MiB slices 152 ms (and the page restores about 30 % faster).
  const SLICE = 16 << 20;
  const FOLD = 16 << 20;      // output bytes gathered before they are folded into one Blob
  const STATUS = ['OK', 'ERROR', 'DAMAGED'];  // flosk_status, in its order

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

  // Where damage starts, as flosk says it: the bad code's first bit, counted from 0,
  // lowest bit first as the codes are packed.
  function damageText(r) {
    return 'damaged stream at byte ' + r.damageByte + ', bit ' + r.damageBit + ': ' + r.reason;
  }

  // The status line for a finished job, in flosk's words. job: {kind, name, output,
  // report, read, written, salvaged, error}.
  function statusText(job) {
    const r = job.report;
    const head = 'flosk: ' + job.name + ': ';
    if (r.status === 'ERROR') return head + (job.error || r.reason || 'failed');
    if (job.kind === 'pack') {
      return head + 'packed ' + bytes(job.read) + ' into ' + job.written + ' (' +
          percent(job.written, job.read) + '), ' + job.output;
    }
    if (r.status === 'DAMAGED') {
      const kept = bytes(r.restored);
      return head + damageText(r) + '; ' +
          (job.salvaged ? 'kept ' + kept + ' in ' + job.output
                        : 'nothing kept (Salvage keeps the ' + kept + ' before it)');
    }
    let text = head + 'restored ' + bytes(r.restored) + ' from ' + r.consumed + ', ' +
        (r.streams === 1 ? '1 stream' : r.streams + ' streams') + ', ';
    if (r.checked === r.streams) text += r.streams === 1 ? 'check verified' : 'checks verified';
    else if (r.checked === 0) text += 'no check stored';
    else text += r.checked + ' with a verified check';
    text += ', ' + job.output;
    if (r.trailing > 0) {
      text += '; warning: ' + (r.reason ||
          bytes(r.trailing) + ' after the end' + (r.padding ? ' (padding)' : '') + ' ignored');
    } else if (r.reason) {
      text += '; warning: ' + r.reason;
    }
    return text;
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

  // Keeps the output as pieces, folded into Blobs as it grows, so the module's heap
  // holds none of it and a result larger than the heap is fine.
  function blobSink() {
    const folded = [];
    let pieces = [];
    let gathered = 0;
    const sink = pieceSink((piece) => {
      pieces.push(piece);
      gathered += piece.length;
      if (gathered >= FOLD) {
        folded.push(new Blob(pieces));
        pieces = [];
        gathered = 0;
      }
    });
    return {
      write: sink.write,
      result() {
        sink.finish();
        return new Blob(folded.concat(pieces), {type: 'application/octet-stream'});
      },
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
    const f = module.HEAPF64.subarray(address / 8, address / 8 + 9);
    const reason = module.HEAPU32[(address + 72) / 4];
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
      reason: reason ? module.UTF8ToString(reason) : null,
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
    SLICE, hasPakSuffix, restoredName, packedName, shownName, statusText, damageText,
    blobSource, bytesSource, pieceSink, blobSink, bytesSink, runJob,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.FloskJobs = api;
})(typeof self !== 'undefined' ? self : this);
