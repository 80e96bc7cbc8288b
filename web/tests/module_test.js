// web/tests/module_test.js -- the site's module under Node: through its contexts the same
// bytes, reports, messages and CRC-32s as the native library's one-shot calls (the files
// its reference writer left in FLOSK_REFERENCE), whatever the cuts of the input; and the
// page's zip, names, sizes, states, screens and status lines.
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
const {RestoreScreen, PackScreen} = require(path.join(SITE, 'screen.js'));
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
  const consumed = [];
  const job = jobs.runJob(module, kind, source, sink, (c) => consumed.push(c));
  return {job, bytes: sink.result(), consumed};
}

const zlib = require('node:zlib');

const REPORT_FIELDS = ['status', 'restored', 'consumed', 'damageByte', 'damageBit', 'streams',
                       'checked', 'trailing', 'padding', 'reason', 'damage', 'classicStatus',
                       'sound', 'describe'];

test('restores every stream as the native library does', async (t) => {
  const module = await loading;
  const cases = referenceCases().filter((c) => c.kind === 'restore');
  assert.ok(cases.some((c) => c.status === 'DAMAGED') && cases.some((c) => c.status === 'OK'),
            'the reference holds good and damaged streams');
  assert.ok(cases.some((c) => c.streams > 1 && c.checked > 1 && c.padding && c.trailing > 0),
            'the reference holds checked streams one after another, with padding');
  assert.ok(cases.some((c) => c.status === 'DAMAGED' && c.classicStatus === 0) &&
            cases.some((c) => c.damage === 'NOT_PACKED') && cases.some((c) => c.sound &&
                                                                       c.status === 'DAMAGED'),
            'the reference holds files that unflosk and flosk judge differently');
  for (const c of cases) {
    await t.test(path.basename(c.file), () => {
      const packed = readBytes(c.file);
      const expected = readBytes(path.join(REFERENCE, path.basename(c.file) + '.restored'));
      for (const [how, source] of [['in slices', jobs.bytesSource(packed)],
                                   ['a few bytes at a time', dribbleSource(packed)]]) {
        const got = run(module, 'restore', source);
        for (const f of REPORT_FIELDS) assert.deepEqual(got.job.report[f], c[f], how + ': ' + f);
        assert.deepEqual(got.bytes, expected, how + ': the bytes');
        assert.equal(got.job.crc, zlib.crc32(expected), how + ': the CRC-32 for the zip');
        assert.ok(got.consumed.every((n, i) => n >= (got.consumed[i - 1] || 0) &&
                                                n <= packed.length), how + ': progress');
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

test('restores a file larger than the module\'s memory without growing it', async () => {
  const module = await loading;
  const data = readBytes(path.join(REFERENCE, 'pieces.txt'));
  const once = readBytes(path.join(REFERENCE, 'pieces.txt.packed'));
  // Three checked streams one after the other: three times the text.
  const packed = new Uint8Array(3 * once.length);
  for (let i = 0; i < 3; i++) packed.set(once, i * once.length);
  // The library's own tables and the room it holds a further stream back in, once.
  jobs.runJob(module, 'restore', jobs.bytesSource(packed), {write() {}}, null);
  const heap = module.HEAPU8.length;
  let total = 0;
  const job = jobs.runJob(module, 'restore', jobs.bytesSource(packed),
                          {write(view) { total += view.length; }}, null);
  assert.equal(job.report.status, 'OK');
  assert.equal(total, 3 * data.length);
  assert.ok(total > heap, 'the result is larger than the heap');
  assert.equal(module.HEAPU8.length, heap, 'restoring grew the heap');
});

test('the zip holds every entry, stored, as an independent reader reads it, and grows', async () => {
  const {execFileSync} = require('node:child_process');
  const {zipBlob, ZipWriter} = require(path.join(SITE, 'zip.js'));
  const os = require('node:os');
  // Results come as Blobs, or as bytes the page still holds; folders are in the names.
  const entries = [
    ['sample', readBytes(path.join(SOURCE, 'samples/sample.txt')), true],
    ['empty', new Uint8Array(0), false],
    ['notes/über notes (2).txt', new TextEncoder().encode('noch einmal\n'), false],
    ['notes/deeper/sample', readBytes(path.join(SOURCE, 'samples/sample.txt')), true],
  ].map(([name, bytes, blob]) => ({name, size: bytes.length, crc: zlib.crc32(bytes),
                                   data: blob ? new Blob([bytes]) : bytes, bytes,
                                   modified: new Date(2024, 1, 29, 13, 45, 58)}));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'flosk-zip-'));
  const sha = (bytes) => require('node:crypto').createHash('sha256').update(bytes).digest('hex');
  async function read(zip) {
    const file = path.join(dir, 'all.zip');
    fs.writeFileSync(file, new Uint8Array(await zip.arrayBuffer()));
    return JSON.parse(execFileSync('python3', ['-c', `
import hashlib, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    print(json.dumps({'bad': bad, 'entries': [
        [i.filename, i.compress_type, list(i.date_time), i.file_size,
         hashlib.sha256(z.read(i)).hexdigest()] for i in z.infolist()]}))
`, file]).toString());
  }
  const expected = (some) => some.map((e) => [e.name, 0, [2024, 2, 29, 13, 45, 58], e.size,
                                              sha(e.bytes)]);
  // All at once; then grown by two appends, the second after the first's entries.
  const writer = new ZipWriter();
  for (const [what, zip, some] of [['at once', zipBlob(entries), entries],
                                   ['the first part', writer.append(entries.slice(0, 2)),
                                    entries.slice(0, 2)],
                                   ['grown', writer.append(entries.slice(2)), entries]]) {
    const got = await read(zip);
    assert.equal(got.bad, null, what + ': every CRC-32 is right');
    assert.deepEqual(got.entries, expected(some), what);
  }
  fs.rmSync(dir, {recursive: true});
  assert.throws(() => zipBlob([{...entries[0], size: 1}]), /sample: its size changed/);
});

test('a failing source, a failing sink and an empty input end as errors', async (t) => {
  const module = await loading;
  const sample = readBytes(path.join(SITE, 'sample.pak'));
  const failing = (after) => {
    const inner = jobs.bytesSource(sample);
    let calls = 0;
    return {read: (max) => {
      if (calls++ === after) throw new Error('the disk went away');
      return inner.read(Math.min(max, 1000));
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
  await t.test('the empty input packs and restores to nothing, as unflosk fails on it', () => {
    const packed = run(module, 'pack', jobs.bytesSource(new Uint8Array(0)));
    assert.equal(packed.job.report.status, 'OK');
    assert.equal(packed.bytes.length, 0);
    const back = run(module, 'restore', jobs.bytesSource(new Uint8Array(0)));
    assert.deepEqual([back.job.report.status, back.job.report.streams, back.bytes.length,
                      back.job.report.classicStatus, back.job.report.describe], ['OK', 0, 0, 1, '']);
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
  for (const [status, closing] of [[0, 'Unflosked To...: R\nThanks For Using UNFLOSK.EXE Version 1.2\n'],
                                   [1, 'File(s) NOT Found!\nOr NOT Accessable!\n'],
                                   [2, 'WARNING...: CANNOT UNFLOSK FILE!\n']]) {
    cases.push({what: 'unflosk\'s exit status ' + status, name: 'R.PAK ', total: 10, reports: [],
                end: ['ended', status, 'R'], screen: 'Unflosking...: R.PAK \n' + closing});
  }
  for (const c of cases) {
    await t.test(c.what, () => {
      const s = new RestoreScreen(c.name, c.total);
      for (const consumed of c.reports) s.report(consumed);
      if (c.end) s[c.end[0]](...c.end.slice(1));
      assert.equal(s.text(), c.screen);
    });
  }
});

test('the status line says what flosk says, the damage text once inside it', () => {
  const ok = {status: 'OK', restored: 35149, consumed: 16230, streams: 1, checked: 1,
              trailing: 0, padding: false, reason: null, describe: ''};
  const damaged = {status: 'DAMAGED', restored: 7, consumed: 5, damageByte: 4, damageBit: 4,
                   damage: 'TRUNCATED', sound: false, reason: 'the file ends before the end code',
                   describe: 'damaged stream at byte 4, bit 4: the file ends before the end code'};
  const cases = [
    [{report: ok}, ['flosk: r.pak: restored 35149 bytes from 16230, r', '', '']],
    [{report: {...ok, streams: 2, checked: 2}},
     ['flosk: r.pak: restored 35149 bytes from 16230 (2 streams), r', '', '']],
    [{report: {...ok, checked: 0, restored: 1}},
     ['flosk: r.pak: restored 1 byte from 16230 (no check stored), r', '', '']],
    [{report: {...ok, trailing: 3, padding: true,
               describe: 'warning: 3 bytes of padding after the end ignored'}},
     ['flosk: r.pak: restored 35149 bytes from 16230, r; ' +
      'warning: 3 bytes of padding after the end ignored', '', '']],
    [{report: damaged},
     ['flosk: r.pak: ', damaged.describe, '; nothing kept (Salvage keeps the 7 bytes before it)']],
    [{report: damaged, salvaged: true}, ['flosk: r.pak: ', damaged.describe, '; kept 7 bytes in r']],
    [{report: {...damaged, restored: 0}}, ['flosk: r.pak: ', damaged.describe, '; nothing kept']],
    [{report: {...damaged, restored: 35149, damage: 'AFTER_CHECK', sound: true,
               describe: 'warning: 4 bytes after the last check, from byte 16230, are not a ' +
                         'packed stream and were not restored'}},
     ['flosk: r.pak: ', 'warning: 4 bytes after the last check, from byte 16230, are not a ' +
      'packed stream and were not restored', '; kept 35149 bytes in r']],
    [{report: {status: 'ERROR', reason: 'out of memory', describe: 'out of memory'}},
     ['flosk: r.pak: out of memory', '', '']],
    [{report: {status: 'ERROR', reason: 'read failed', describe: 'read failed'},
      error: 'cannot be read: gone'}, ['flosk: r.pak: cannot be read: gone', '', '']],
    [{kind: 'pack', name: 'x.txt', output: 'x.txt.pak', read: 200, written: 50,
      report: {status: 'OK', describe: ''}},
     ['flosk: x.txt: packed 200 bytes into 50 (25.0%), x.txt.pak', '', '']],
  ];
  for (const [job, parts] of cases) {
    assert.deepEqual(jobs.statusParts({kind: 'restore', name: 'r.pak', output: 'r', ...job}), parts);
  }
});

test('the state and what is offered follow the library\'s judgement', () => {
  const cases = [
    // [kind, report, state, offered at once, salvage]
    ['restore', {status: 'OK'}, 'restored', true, false],
    ['restore', {status: 'OK', restored: 0, streams: 0}, 'restored', true, false],
    ['restore', {status: 'DAMAGED', damage: 'TRUNCATED', sound: false, restored: 3}, 'damaged',
     false, true],
    ['restore', {status: 'DAMAGED', damage: 'CODE_ABOVE_NEXT', sound: false, restored: 0},
     'damaged', false, false],
    ['restore', {status: 'DAMAGED', damage: 'AFTER_CHECK', sound: true, restored: 9}, 'damaged',
     true, false],
    ['restore', {status: 'DAMAGED', damage: 'NOT_PACKED', sound: false, restored: 2},
     'not-packed', false, false],
    ['restore', {status: 'ERROR'}, 'error', false, false],
    ['pack', {status: 'OK'}, 'packed', true, false],
    ['pack', {status: 'ERROR'}, 'error', false, false],
  ];
  for (const [kind, report, state, offer, salvage] of cases)
    assert.deepEqual(jobs.outcome(kind, report), {state, offer, salvage}, JSON.stringify(report));
});

test('download names are made unique as browsers make them, sizes read in units', () => {
  const taken = new Set();
  const given = ['a.txt', 'a.txt', 'a (2).txt', 'a.txt', 'REPORT', 'REPORT', 'report',
                 '.profile', '.profile', 'x.tar.gz', 'x.tar.gz'].map((n) => jobs.uniqueName(n, taken));
  assert.deepEqual(given, ['a.txt', 'a (2).txt', 'a (2) (2).txt', 'a (3).txt', 'REPORT',
                           'REPORT (2)', 'report', '.profile', '.profile (2)', 'x.tar.gz',
                           'x.tar (2).gz']);
  const sizes = [[0, '0 bytes'], [1, '1 byte'], [999, '999 bytes'], [1000, '1.00 kB'],
                 [16214, '16.2 kB'], [99949, '99.9 kB'], [99950, '100 kB'], [999499, '999 kB'],
                 [999500, '1.00 MB'], [100000000, '100 MB'], [1e9, '1.00 GB'],
                 [5e15, '5000 TB']];
  for (const [n, text] of sizes) {
    assert.deepEqual(jobs.sizeText(n), {text, exact: n === 1 ? '1 byte' : n + ' bytes'}, String(n));
  }
});

test('the pack screen shows flosk\'s progress line, then its line for the file', () => {
  const s = new PackScreen('x.txt', 200);
  assert.equal(s.text(), '');
  s.report(90);
  assert.equal(s.text(), 'flosk: x.txt: 45%');
  s.report(250);  // a file that grew while it was read
  assert.equal(s.text(), 'flosk: x.txt: 100%');
  s.ended('flosk: x.txt: packed 200 bytes into 50 (25.0%), x.txt.pak');
  assert.equal(s.text(), 'flosk: x.txt: packed 200 bytes into 50 (25.0%), x.txt.pak\n');
  const long = new PackScreen('d/'.repeat(40) + 'end.txt', 10);
  long.report(5);
  assert.equal(long.text(), 'flosk: ...' + ('d/'.repeat(40) + 'end.txt').slice(-(79 - 7 - 5 - 3)) +
               ': 50%');
  assert.equal(long.text().length, 79);
  const empty = new PackScreen('e', 0);
  empty.report(0);
  assert.equal(empty.text(), '');
});
