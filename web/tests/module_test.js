// web/tests/module_test.js -- the site's module under Node: the same bytes, endings,
// damage offsets and progress ticks as the native library (the files its reference
// writer left in FLOSK_REFERENCE), and the page's names, screen and status line.
// Run with node --test; FLOSK_SITE is build-wasm/site, FLOSK_SOURCE the source tree.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const SITE = process.env.FLOSK_SITE;
const REFERENCE = process.env.FLOSK_REFERENCE;
const SOURCE = process.env.FLOSK_SOURCE;
const jobs = require(path.join(SITE, 'flosk_jobs.js'));
const {RestoreScreen} = require(path.join(SITE, 'screen.js'));
const createFloskModule = require(path.join(SITE, 'flosk.js'));

// Node cannot fetch the .wasm beside the loader by path: hand it the bytes.
const loading = createFloskModule({wasmBinary: fs.readFileSync(path.join(SITE, 'flosk.wasm'))});

function referenceCases() {
  const text = fs.readFileSync(path.join(REFERENCE, 'reference.jsonl'), 'utf8');
  return text.split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
}

function readBytes(file) {
  return new Uint8Array(fs.readFileSync(file));
}

// A source that hands out at most a few bytes per call, as a slow reader may.
function dribbleSource(data) {
  let pos = 0;
  let call = 0;
  return {
    read(max) {
      const n = Math.min(max, data.length - pos, 1 + (call++ % 13));
      pos += n;
      return data.subarray(pos - n, pos);
    },
  };
}

function run(module, kind, source) {
  const sink = jobs.bytesSink();
  const ticks = [];
  const job = jobs.runJob(module, kind, source, sink, (c) => ticks.push(c));
  return {job, bytes: sink.result(), ticks};
}

const REPORT_FIELDS = ['status', 'restored', 'consumed', 'damageByte', 'damageBit', 'streams',
                       'checked', 'trailing', 'padding', 'reason'];

test('restores every stream as the native library does', async (t) => {
  const module = await loading;
  const cases = referenceCases().filter((c) => c.kind === 'restore');
  assert.ok(cases.some((c) => c.status === 'DAMAGED') && cases.some((c) => c.status === 'OK'),
            'the reference holds good and damaged streams');
  assert.ok(cases.some((c) => c.streams > 1 && c.checked > 1 && c.padding && c.trailing > 0),
            'the reference holds checked streams one after another, with padding');
  for (const c of cases) {
    await t.test(path.basename(c.file), () => {
      const packed = readBytes(c.file);
      const expected = readBytes(path.join(REFERENCE, path.basename(c.file) + '.restored'));
      for (const [how, source] of [['in slices', jobs.bytesSource(packed)],
                                   ['a few bytes at a time', dribbleSource(packed)]]) {
        const got = run(module, 'restore', source);
        for (const f of REPORT_FIELDS) assert.deepEqual(got.job.report[f], c[f], how + ': ' + f);
        assert.deepEqual(got.bytes, expected, how + ': the bytes');
        assert.deepEqual(got.ticks, c.ticks, how + ': the progress ticks');
        assert.equal(got.job.read, packed.length, how + ': the whole file is read');
      }
    });
  }
});

// Bytes after a stream's end that are neither padding nor a further stream make it damage
// (a broken code can end a stream early), so some of the good fixtures end damaged here:
// their bytes up to the end code are restored all the same.
test('restores the bundled sample and the good fixtures to their known bytes', async (t) => {
  const module = await loading;
  const good = path.join(SOURCE, 'tests/data/good');
  const pairs = [[path.join(SITE, 'sample.pak'), path.join(SOURCE, 'samples/sample.txt')]];
  for (const f of fs.readdirSync(good).filter((f) => f.endsWith('.pak')).sort())
    pairs.push([path.join(good, f), path.join(good, f.replace(/\.pak$/, '.out'))]);
  for (const [packed, restored] of pairs) {
    await t.test(path.basename(packed), () => {
      const got = run(module, 'restore', jobs.bytesSource(readBytes(packed)));
      assert.notEqual(got.job.report.status, 'ERROR');
      assert.deepEqual(got.bytes, readBytes(restored));
    });
  }
});

test('packs as the native library does, and the result restores', async (t) => {
  const module = await loading;
  const cases = referenceCases().filter((c) => c.kind === 'pack');
  assert.ok(cases.length > 0, 'the reference holds packed files');
  for (const c of cases) {
    await t.test(path.basename(c.file), () => {
      const data = readBytes(c.file);
      const packed = run(module, 'pack', dribbleSource(data));
      assert.equal(packed.job.report.status, c.status);
      assert.equal(packed.job.read, data.length);
      assert.deepEqual(packed.bytes,
                       readBytes(path.join(REFERENCE, path.basename(c.file) + '.packed')));
      const back = run(module, 'restore', jobs.bytesSource(packed.bytes));
      assert.equal(back.job.report.status, 'OK');
      assert.deepEqual(back.bytes, data);
    });
  }
});

test('restores a file larger than the module\'s memory without growing it',
     async () => {
  const module = await loading;
  const data = readBytes(path.join(REFERENCE, 'pieces.txt'));
  const packed = readBytes(path.join(REFERENCE, 'pieces.txt.packed'));
  run(module, 'restore', jobs.bytesSource(packed));  // the library's own tables, once
  const heap = module.HEAPU8.length;
  assert.ok(data.length > heap, 'the input is larger than the heap');
  const got = run(module, 'restore', jobs.bytesSource(packed));
  assert.equal(got.job.report.status, 'OK');
  assert.equal(got.bytes.length, data.length);
  assert.equal(module.HEAPU8.length, heap, 'restoring grew the heap');
});

test('the page\'s sink gives back every byte, in order, across its slices', async () => {
  const data = new Uint8Array(2 * jobs.SLICE + 12345);
  for (let i = 0; i < data.length; i++) data[i] = (i * 7 + (i >> 11)) & 0xff;
  const sink = jobs.blobSink();
  // Writes of every size up to 5000, so some end exactly at a slice's end and some cross it.
  for (let at = 0, n = 1; at < data.length; at += n, n = (n % 5000) + 1)
    sink.write(data.subarray(at, Math.min(data.length, at + n)));
  const blob = sink.result();
  assert.deepEqual(new Uint8Array(await blob.arrayBuffer()), data);
  assert.equal(jobs.blobSink().result().size, 0, 'nothing written is an empty result');
});

test('a failing source, a failing sink and an empty input end as errors', async (t) => {
  const module = await loading;
  const sample = readBytes(path.join(SITE, 'sample.pak'));
  const failing = (after) => {
    const inner = jobs.bytesSource(sample);
    let calls = 0;
    return {read: (max) => {
      if (calls++ === after) throw new Error('the disk went away');
      return inner.read(max);
    }};
  };
  await t.test('source fails at once and midway', () => {
    for (const after of [0, 3]) {
      const got = run(module, 'restore', failing(after));
      assert.equal(got.job.report.status, 'ERROR');
      assert.equal(got.job.error, 'cannot be read: the disk went away');
    }
  });
  await t.test('sink fails', () => {
    const sink = {write() { throw new Error('quota exceeded'); }};
    const job = jobs.runJob(module, 'restore', jobs.bytesSource(sample), sink, null);
    assert.equal(job.report.status, 'ERROR');
    assert.equal(job.error, 'the result cannot be kept: quota exceeded');
  });
  await t.test('empty input cannot be packed', () => {
    const got = run(module, 'pack', jobs.bytesSource(new Uint8Array(0)));
    assert.equal(got.job.report.status, 'ERROR');
    assert.equal(got.job.report.reason, 'the format cannot hold an empty file');
    assert.equal(got.bytes.length, 0);
  });
  await t.test('the module works on after the errors', () => {
    const got = run(module, 'restore', jobs.bytesSource(sample));
    assert.equal(got.job.report.status, 'OK');
    assert.deepEqual(got.bytes, readBytes(path.join(SOURCE, 'samples/sample.txt')));
  });
});

test('names as flosk gives them and unflosk shows them', () => {
  const cases = [
    // [file, restored as, packed as, shown as]
    ['REPORT.PAK', 'REPORT', 'REPORT.PAK.pak', 'REPORT.PAK'],
    ['report.pak', 'report', 'report.pak.pak', 'REPORT.PAK'],
    ['Data.Pak', 'Data', 'Data.Pak.pak', 'DATA.PAK'],
    ['x.txt', 'x.txt.out', 'x.txt.pak', 'X.TXT'],
    ['.pak', '.pak.out', '.pak.pak', '.PAK'],
    ['pak', 'pak.out', 'pak.pak', 'PAK'],
    ['über a.pak', 'über a', 'über a.pak.pak', 'üBER A.PAK'],
  ];
  for (const [file, restored, packed, shown] of cases) {
    assert.equal(jobs.restoredName(file), restored, file);
    assert.equal(jobs.packedName(file), packed, file);
    assert.equal(jobs.shownName(file), shown, file);
  }
});

test('the screen shows what unflosk shows on a terminal', async (t) => {
  const long = (n) => 'N'.repeat(n - 1) + ' ';
  const cases = [
    {what: 'restored, reports rewritten in place', name: 'REPORT.PAK ', total: 200,
     reports: [10, 90, 200], end: ['restored', 'REPORT'],
     screen: 'Unflosking...: REPORT.PAK \nUnflosked To...: REPORT\n' +
             'Thanks For Using UNFLOSK.EXE Version 1.2\n'},
    {what: 'under way: the last report shows', name: 'A.PAK ', total: 200,
     reports: [10, 90], screen: 'Unflosking...: A.PAK \n 45 % done'},
    {what: 'a longer report covers a shorter one', name: 'A.PAK ', total: 1000,
     reports: [50, 100], screen: 'Unflosking...: A.PAK \n 10 % done'},
    {what: 'a report past the end of the file', name: 'A.PAK ', total: 10, reports: [11],
     screen: 'Unflosking...: A.PAK \n 110 % done'},
    {what: 'damaged after a report: the warning follows it', name: 'A.PAK ', total: 100,
     reports: [7], end: ['damaged'],
     screen: 'Unflosking...: A.PAK \n 7 % doneWARNING...: CANNOT UNFLOSK FILE!\n'},
    {what: 'damaged before any report', name: 'A.PAK ', total: 100, reports: [],
     end: ['damaged'], screen: 'Unflosking...: A.PAK \nWARNING...: CANNOT UNFLOSK FILE!\n'},
    {what: 'an error', name: 'A.PAK ', total: 100, reports: [], end: ['failed'],
     screen: 'Unflosking...: A.PAK \nFile(s) NOT Found!\nOr NOT Accessable!\n'},
    {what: 'an empty file has no share to show', name: 'E.PAK ', total: 0, reports: [5],
     screen: 'Unflosking...: E.PAK \n'},
    {what: 'a name of 65 characters fits behind the first text', name: long(65), total: 1,
     reports: [], screen: 'Unflosking...: ' + long(65) + '\n'},
    {what: 'a name of 66 characters begins on the next row', name: long(66), total: 1,
     reports: [1], screen: 'Unflosking...: \n' + long(66) + '\n 100 % done'},
    {what: 'a name longer than a row goes on on the next one', name: long(90), total: 1,
     reports: [], screen: 'Unflosking...: \n' + long(90).slice(0, 80) + '\n' +
                          long(90).slice(80) + '\n'},
    {what: 'a name ending at column 80 takes one line end', name: long(80), total: 1,
     reports: [], screen: 'Unflosking...: \n' + long(80) + '\n'},
    {what: 'an output name of 64 characters begins below the closing text', name: 'A ',
     total: 1, reports: [], end: ['restored', 'O'.repeat(64)],
     screen: 'Unflosking...: A \nUnflosked To...: \n' + 'O'.repeat(64) + '\n' +
             'Thanks For Using UNFLOSK.EXE Version 1.2\n'},
  ];
  for (const c of cases) {
    await t.test(c.what, () => {
      const s = new RestoreScreen(c.name, c.total);
      for (const consumed of c.reports) s.report(consumed);
      if (c.end) s[c.end[0]](...c.end.slice(1));
      assert.equal(s.text(), c.screen);
    });
  }
});

test('the status line says what flosk says', () => {
  const ok = {status: 'OK', restored: 35149, consumed: 16230, streams: 1, checked: 1,
              trailing: 0, padding: false, reason: null};
  const cases = [
    [{report: ok}, 'flosk: r.pak: restored 35149 bytes from 16230, 1 stream, check verified, r'],
    [{report: {...ok, streams: 2, checked: 2}},
     'flosk: r.pak: restored 35149 bytes from 16230, 2 streams, checks verified, r'],
    [{report: {...ok, checked: 0, restored: 1}},
     'flosk: r.pak: restored 1 byte from 16230, 1 stream, no check stored, r'],
    [{report: {...ok, streams: 3, checked: 1}},
     'flosk: r.pak: restored 35149 bytes from 16230, 3 streams, 1 with a verified check, r'],
    [{report: {...ok, trailing: 12, padding: true, reason: '12 bytes of padding ignored'}},
     'flosk: r.pak: restored 35149 bytes from 16230, 1 stream, check verified, r; ' +
     'warning: 12 bytes of padding ignored'],
    [{report: {...ok, trailing: 3, padding: false}},
     'flosk: r.pak: restored 35149 bytes from 16230, 1 stream, check verified, r; ' +
     'warning: 3 bytes after the end ignored'],
    [{report: {status: 'DAMAGED', restored: 7, damageByte: 4, damageBit: 4,
               reason: 'the file ends before the end code'}},
     'flosk: r.pak: damaged stream at byte 4, bit 4: the file ends before the end code; ' +
     'nothing kept (Salvage keeps the 7 bytes before it)'],
    [{report: {status: 'DAMAGED', restored: 7, damageByte: 4, damageBit: 4,
               reason: 'the file ends before the end code'}, salvaged: true},
     'flosk: r.pak: damaged stream at byte 4, bit 4: the file ends before the end code; ' +
     'kept 7 bytes in r'],
    [{report: {status: 'ERROR', reason: 'out of memory'}}, 'flosk: r.pak: out of memory'],
    [{report: {status: 'ERROR', reason: 'read failed'}, error: 'cannot be read: gone'},
     'flosk: r.pak: cannot be read: gone'],
    [{kind: 'pack', name: 'x.txt', output: 'x.txt.pak', read: 200, written: 50,
      report: {status: 'OK'}}, 'flosk: x.txt: packed 200 bytes into 50 (25.0%), x.txt.pak'],
  ];
  for (const [job, text] of cases)
    assert.equal(jobs.statusText({kind: 'restore', name: 'r.pak', output: 'r', ...job}), text);
});
