// web/flosk_jobs.js -- one restore or pack through the module's contexts (flosk_web.c),
// input given in pieces and output taken in pieces; what the page makes of the outcome
// (the state, flosk's line) and the names and sizes it shows. Loaded by the worker
// (importScripts) and by Node (require).
(function (root) {
  'use strict';

  // Bytes of a file read at once. Each read of a File is a round trip to the browser's
  // own process, so the count of reads is what costs: 99 MB read in 1 MiB slices took
  // 390 ms in a worker, in 16 MiB slices 152 ms (and the page restores about 30 % faster).
  const SLICE = 16 << 20;
  const STATUS = ['OK', 'ERROR', 'DAMAGED', 'MORE'];  // flosk_status, in its order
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
    const said = r.describe || '';
    if (r.status === 'ERROR') return [head + (job.error || said), '', ''];
    if (job.kind === 'pack') return [packedLine(job.name, job.read, job.written, job.output), '', ''];
    const kept = bytes(r.restored);
    if (r.status === 'DAMAGED') {
      const what = outcome(job.kind, r);
      if (what.state === 'not-packed') return [head + said + '; nothing kept', '', ''];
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

  // The job fields of flosk_web.c's web_job, as 32-bit words from its start.
  const IN_BUFFER = 0, IN_ROOM = 1, IN_SIZE = 2, IN_POS = 3, OUT_BUFFER = 4, OUT_POS = 6,
      CRC = 7;
  const IN_ROOM_BYTES = 1 << 20;  // input copied in at a time
  const OUT_ROOM_BYTES = 4 << 20;  // output handed on at a time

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

  // One restore or pack on the module's contexts (flosk_web.c), driven from here: give()
  // copies input in, run() works on it and leaves output to take. Both buffers live in
  // the module's memory, whose views are taken anew after each call (it may grow).
  class ModuleJob {
    constructor(module, kind) {
      this.module = module;
      if (!module.floskJob) {
        const address = module._web_job_new(IN_ROOM_BYTES, OUT_ROOM_BYTES);
        if (!address) throw new Error('out of memory');
        module.floskJob = address / 4;
      }
      this.at = module.floskJob;
      if (module._web_job_start(kind === 'pack' ? 1 : 0)) throw new Error('the packer refused one thread');
      this.given = 0;
    }

    word(i) { return this.module.HEAPU32[this.at + i]; }

    // Input is wanted once all that was given is consumed.
    wantsInput() { return this.word(IN_POS) === this.word(IN_SIZE); }

    room() { return this.word(IN_ROOM); }

    // view: at most room() bytes.
    give(view) {
      this.module.HEAPU8.set(view, this.word(IN_BUFFER));
      this.module.HEAPU32[this.at + IN_SIZE] = view.length;
      this.module.HEAPU32[this.at + IN_POS] = 0;
      this.given += view.length;
    }

    // The context's status: 'MORE', or how it ended.
    run(end) { return STATUS[this.module._web_job_run(end ? 1 : 0)]; }

    // The output the last run left, valid until taken() or the next call.
    output() {
      const from = this.word(OUT_BUFFER);
      return this.module.HEAPU8.subarray(from, from + this.word(OUT_POS));
    }

    taken() { this.module.HEAPU32[this.at + OUT_POS] = 0; }

    // Input bytes consumed so far.
    consumed() { return this.given - (this.word(IN_SIZE) - this.word(IN_POS)); }

    crc() { return this.word(CRC); }

    report() { return readReport(this.module, this.module._web_job_report()); }
  }

  // Runs one job on the module, all at once: kind 'restore' or 'pack'; source.read(max)
  // gives input (none at its end), sink.write(view) takes output. progress(consumed) is
  // called after each run. Returns {report, read, written, crc, error}: error is the
  // source's or the sink's own message when one of them failed (the report's status is
  // then ERROR).
  function runJob(module, kind, source, sink, progress) {
    const job = new ModuleJob(module, kind);
    const result = {read: 0, written: 0, crc: 0, error: null, report: null};
    let end = false;
    for (;;) {
      if (!end && job.wantsInput()) {
        let got;
        try {
          got = source.read(job.room());
        } catch (e) {
          result.error = 'cannot be read: ' + e.message;
          break;
        }
        if (got.length === 0) end = true;
        else job.give(got);
        result.read += got.length;
      }
      const status = job.run(end);
      const out = job.output();
      if (out.length > 0) {
        try {
          sink.write(out);
        } catch (e) {
          result.error = 'the result cannot be kept: ' + e.message;
          break;
        }
        result.written += out.length;
        job.taken();
      }
      if (progress) progress(job.consumed());
      if (status !== 'MORE') break;
    }
    result.crc = job.crc();
    result.report = job.report();
    if (result.error) result.report.status = 'ERROR';
    return result;
  }

  const api = {
    SLICE, hasPakSuffix, restoredName, packedName, shownName, uniqueName, sizeText, outcome,
    packedLine, statusParts, statusText, bytesSource, bytesSink, ModuleJob, runJob,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.FloskJobs = api;
})(typeof self !== 'undefined' ? self : this);
