#!/usr/bin/env python3
"""web/tests/browser_test.py -- the page in headless Chromium, served from 127.0.0.1 and
driven through chromedriver's WebDriver (plain JSON over HTTP) by the page's contract:
several files chosen and dropped at once, the zip of their results, a folder of folders
chosen and dropped (through the browser's own drag input), a thousand small files at
once, files that unflosk and flosk judge differently, a file that is not packed, salvage,
packing, cancel, a 200 MB restore through the origin-private file system, the offline
reload with the server stopped, the page opened from disk, the keyboard and a 360 px
window. Every download's bytes are hashed inside the page. Leaves screenshots in OUT.

    browser_test.py SITE REFERENCE SOURCE NATIVE OUT

NATIVE is the native build (its flosk packs the large input the test makes).
"""
import base64
import functools
import hashlib
import http.server
import io
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
import zipfile

SITE, REFERENCE, SOURCE, NATIVE, OUT = sys.argv[1:6] if len(sys.argv) >= 6 else (None,) * 5
ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'
SITE_FILES = {'/', '/index.html', '/page.css', '/page.js', '/screen.js', '/flosk_jobs.js',
              '/zip.js', '/worker.js', '/writer.js', '/flosk.js', '/flosk.wasm', '/sample.pak', '/sw.js',
              '/manifest.webmanifest', '/icon.svg', '/worker-bundle.js'}
THANKS = 'Thanks For Using UNFLOSK.EXE Version 1.2'
WARNING = 'WARNING...: CANNOT UNFLOSK FILE!\n'
FAILURE = 'File(s) NOT Found!\nOr NOT Accessable!\n'
WAIT = 60  # seconds for any one thing the page does
LARGE = 200 * 1000 * 1000  # the restore through the origin-private file system


def sha256(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            h.update(block)
    return h.hexdigest()


def reference(name):
    with open(os.path.join(REFERENCE, 'reference.jsonl')) as f:
        for line in f:
            case = json.loads(line)
            if os.path.basename(case['file']) == name:
                return case
    raise KeyError(name)


def restored(name):
    """The native library's bytes for a reference file, hashed."""
    return sha256(os.path.join(REFERENCE, name + '.restored'))


def good(name):
    return os.path.join(SOURCE, 'tests/data/good', name)


def bad(name):
    return os.path.join(SOURCE, 'tests/data/bad', name)


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Server:
    """The site, from 127.0.0.1, with every path asked for."""

    def __init__(self):
        self.paths = []
        paths = self.paths

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                paths.append(self.path)
                super().do_GET()

            def do_POST(self):  # anything but a GET is a request the page must not make
                paths.append('POST ' + self.path)
                self.send_error(405)

        self.httpd = http.server.ThreadingHTTPServer(
            ('127.0.0.1', 0), functools.partial(Handler, directory=SITE))
        self.url = 'http://127.0.0.1:%d/' % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def foreign(self):
        return set(p.split('?')[0] for p in self.paths) - SITE_FILES


class Browser:
    """One chromedriver and one headless Chromium session."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix='flosk-chromium-')
        port = free_port()
        self.base = 'http://127.0.0.1:%d' % port
        self.driver = subprocess.Popen([shutil.which('chromedriver'), '--port=%d' % port],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + WAIT
        while True:
            try:
                if self.call('GET', '/status')['ready']:
                    break
            except (urllib.error.URLError, ConnectionError):
                pass
            if time.monotonic() > deadline:
                raise RuntimeError('chromedriver did not start')
            time.sleep(0.1)
        args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--user-data-dir=' + self.profile, '--window-size=1000,1000']
        if os.geteuid() == 0:
            args.append('--no-sandbox')  # Chromium's sandbox refuses to run as root
        caps = {'browserName': 'chrome',
                'goog:chromeOptions': {'binary': shutil.which('chromium'), 'args': args}}
        self.session = self.call('POST', '/session', {'capabilities': {'alwaysMatch': caps}})[
            'sessionId']
        self.call('POST', self.at('/timeouts'), {'script': WAIT * 1000})

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={'Content-Type': 'application/json'})
        try:
            with urllib.request.urlopen(request, timeout=WAIT + 30) as response:
                return json.load(response)['value']
        except urllib.error.HTTPError as e:
            raise AssertionError('WebDriver %s %s: %s' % (method, path, e.read().decode()))

    def at(self, path):
        return '/session/' + self.session + path

    def go(self, url):
        self.call('POST', self.at('/url'), {'url': url})

    def run(self, script, *args):
        return self.call('POST', self.at('/execute/sync'), {'script': script, 'args': list(args)})

    def run_async(self, script, *args):
        return self.call('POST', self.at('/execute/async'), {'script': script, 'args': list(args)})

    def find(self, css):
        return self.call('POST', self.at('/element'), {'using': 'css selector', 'value': css})[
            ELEMENT]

    def choose(self, *paths):
        """Chooses the files at once in the first file input, as a user's dialog does."""
        self.call('POST', self.at('/element/%s/value' % self.find('input[type=file]')),
                  {'text': '\n'.join(os.path.abspath(p) for p in paths)})

    def choose_folder(self, path):
        """Chooses a folder in the folder input: the browser takes every file under it."""
        self.call('POST', self.at('/element/%s/value'
                                  % self.find('input[type=file][webkitdirectory]')),
                  {'text': os.path.abspath(path)})

    def cdp(self, command, params):
        return self.call('POST', self.at('/goog/cdp/execute'), {'cmd': command, 'params': params})

    def drop_paths(self, *paths):
        """Drags files and folders from the disk onto the drop zone and lets go, through
        the browser's own input (as a drag from a file manager), so that the page gets
        the same items and entries as from a user's drop."""
        x, y = self.run("const r = document.getElementById('drop').getBoundingClientRect();"
                        "return [r.left + r.width / 2, r.top + r.height / 2]")
        data = {'items': [], 'files': [os.path.abspath(p) for p in paths],
                'dragOperationsMask': 1}
        for kind in ('dragEnter', 'dragOver', 'drop'):
            self.cdp('Input.dispatchDragEvent', {'type': kind, 'x': x, 'y': y, 'data': data})

    def click(self, css):
        self.call('POST', self.at('/element/%s/click' % self.find(css)), {})

    def keys(self, *keys, held=None):
        """Presses each key in turn, with held (a modifier) down throughout."""
        actions = [{'type': 'keyDown', 'value': held}] if held else []
        for k in keys:
            actions += [{'type': 'keyDown', 'value': k}, {'type': 'keyUp', 'value': k}]
        if held:
            actions.append({'type': 'keyUp', 'value': held})
        self.call('POST', self.at('/actions'),
                  {'actions': [{'type': 'key', 'id': 'keyboard', 'actions': actions}]})

    def window(self, width, height):
        self.call('POST', self.at('/window/rect'), {'width': width, 'height': height})

    def screenshot(self, name):
        png = base64.b64decode(self.call('GET', self.at('/screenshot')))
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write(png)
        return png

    def close(self):
        try:
            self.call('DELETE', self.at(''))
        finally:
            self.driver.terminate()
            self.driver.wait()
            shutil.rmtree(self.profile, ignore_errors=True)


# Every result on the page, in order, by the page's contract.
RESULTS = """
return [...document.getElementById('results').children].map((e) => {
  const one = (css) => e.querySelector(css);
  return {name: e.dataset.name, state: e.dataset.state,
          screen: one('.screen') ? one('.screen').textContent : null,
          status: one('.status') ? one('.status').textContent : null,
          damage: one('.damage') ? one('.damage').textContent : null,
          salvage: !!one('button.salvage'), cancel: !!one('button.cancel'),
          links: [...e.querySelectorAll('a[download]')].map(
              (a) => ({download: a.download, blob: a.href.startsWith('blob:')}))};
});
"""

# The bytes behind a link, hashed in the page: arguments[0] is its CSS selector.
HASH = """
const done = arguments[arguments.length - 1];
const a = document.querySelector(arguments[0]);
fetch(a.href).then((r) => r.arrayBuffer()).then((b) => crypto.subtle.digest('SHA-256', b))
  .then((d) => done([...new Uint8Array(d)].map((x) => x.toString(16).padStart(2, '0')).join('')))
  .catch((e) => done('failed: ' + e));
"""

# The bytes behind a link, base64 (for the zip, which Python then reads).
FETCH = """
const done = arguments[arguments.length - 1];
const a = document.querySelector(arguments[0]);
fetch(a.href).then((r) => r.blob()).then((b) => {
  const reader = new FileReader();
  reader.onload = () => done(reader.result.split(',')[1]);
  reader.readAsDataURL(b);
}).catch((e) => done('failed: ' + e));
"""

# Drops files made of the given [name, base64] pairs on the drop zone, all at once, as a
# user's drop does.
DROP = """
const transfer = new DataTransfer();
for (const [name, data] of arguments[0]) {
  const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
  transfer.items.add(new File([bytes], name));
}
document.getElementById('drop').dispatchEvent(
    new DragEvent('drop', {bubbles: true, cancelable: true, dataTransfer: transfer}));
"""

# Drops the first result's download back on the page under its own name.
DROP_RESULT = """
const done = arguments[arguments.length - 1];
const a = document.querySelector('#results a[download]');
fetch(a.href).then((r) => r.blob()).then((blob) => {
  const transfer = new DataTransfer();
  transfer.items.add(new File([blob], a.download));
  document.body.dispatchEvent(
      new DragEvent('drop', {bubbles: true, cancelable: true, dataTransfer: transfer}));
  done(a.download);
});
"""

# The files this tab keeps in the origin-private file system, with their sizes, and what
# the browser says is in use.
STORED = """
const done = arguments[arguments.length - 1];
(async () => {
  const root = await navigator.storage.getDirectory();
  const files = [];
  for await (const [name, dir] of root.entries()) {
    if (dir.kind !== 'directory') continue;
    for await (const [file, handle] of dir.entries()) {
      files.push([name + '/' + file, (await handle.getFile()).size]);
    }
  }
  done({files, usage: (await navigator.storage.estimate()).usage});
})().catch((e) => done({error: String(e)}));
"""


def result_link(index):
    return '#results > :nth-child(%d) a[download]' % (index + 1)


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        cls.browser = Browser()
        cls.files = tempfile.mkdtemp(prefix='flosk-page-')

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.server.close()
        shutil.rmtree(cls.files, ignore_errors=True)
        if cls.server.foreign():
            raise AssertionError('the page asked for what is not its own: %s'
                                 % sorted(cls.server.foreign()))

    def setUp(self):
        self.browser.window(1000, 1000)
        self.browser.go(self.server.url)

    def copy(self, source, name, folder=''):
        os.makedirs(os.path.join(self.files, folder), exist_ok=True)
        path = os.path.join(self.files, folder, name)
        shutil.copyfile(source, path)
        return path

    def write(self, name, data):
        path = os.path.join(self.files, name)
        with open(path, 'wb') as f:
            f.write(data)
        return path

    def settled(self, count, done=None, wait=WAIT):
        """The results once there are count of them, none working, and done(results)."""
        deadline = time.monotonic() + wait
        while True:
            results = self.browser.run(RESULTS)
            if (len(results) == count and all(r['state'] != 'working' for r in results)
                    and (done is None or done(results))):
                return results
            if time.monotonic() > deadline:
                self.fail('the page did not settle: %r' % results)
            time.sleep(0.05)

    def stored(self):
        """STORED's answer, asked again while a file goes as it is listed (the page
        removes what a cancel or an earlier page left, at the same time)."""
        deadline = time.monotonic() + WAIT
        while True:
            stored = self.browser.run_async(STORED)
            if 'error' not in stored:
                return stored
            self.assertLess(time.monotonic(), deadline, stored['error'])
            time.sleep(0.05)

    def assert_download(self, results, index, name, digest):
        self.assertEqual(results[index]['links'], [{'download': name, 'blob': True}])
        self.assertEqual(self.browser.run_async(HASH, result_link(index)), digest)

    def assert_restored(self, result, shown_in, shown_out):
        self.assertEqual(result['state'], 'restored')
        self.assertEqual(result['screen'], 'Unflosking...: %s \nUnflosked To...: %s\n%s\n'
                         % (shown_in, shown_out, THANKS))
        self.assertIsNone(result['damage'])
        self.assertFalse(result['salvage'])

    def zip_entries(self):
        """The zip on offer, read by Python's zipfile: {name: sha256}."""
        data = base64.b64decode(self.browser.run_async(FETCH, 'a#zip'))
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            self.assertIsNone(z.testzip())  # every entry's CRC-32 is right
            self.assertTrue(all(i.compress_type == zipfile.ZIP_STORED for i in z.infolist()))
            return {i.filename: hashlib.sha256(z.read(i)).hexdigest() for i in z.infolist()}

    def test_files_chosen_at_once_each_get_a_result_and_the_zip_holds_them(self):
        chosen = [self.copy(os.path.join(SOURCE, 'samples/sample.pak'), 'Report.Pak'),
                  self.copy(good('prune-as-second-code.pak'), 'prune.bin'),
                  self.copy(bad('code-above-next-after-three-blocks.pak'), 'Report.Pak', 'other'),
                  self.copy(os.path.join(REFERENCE, 'two-streams.pak'), 'two.pak')]
        self.browser.choose(*chosen)
        results = self.settled(4)
        self.assertEqual([r['name'] for r in results], ['Report.Pak', 'prune.bin', 'Report.Pak',
                                                        'two.pak'])
        self.assertEqual([r['state'] for r in results],
                         ['restored', 'restored', 'damaged', 'restored'])
        self.assert_download(results, 0, 'Report', restored('sample.pak'))
        self.assert_restored(results[0], 'REPORT.PAK', 'REPORT')
        self.assertIn('flosk: Report.Pak: restored 35149 bytes from 16214', results[0]['status'])
        self.assert_download(results, 1, 'prune.bin.out', restored('prune-as-second-code.pak'))
        self.assert_restored(results[1], 'PRUNE.BIN', 'PRUNE.BIN.OUT')
        self.assert_download(results, 3, 'two', restored('two-streams.pak'))
        self.assertIn('(2 streams), two', results[3]['status'])
        self.assertEqual(set(self.zip_entries()), {'Report', 'prune.bin.out', 'two'})
        self.browser.screenshot('web-page.png')

        # Salvaged, the damaged file joins the zip; its name, equal to the first one's,
        # is made unique as browsers make a second download's.
        self.browser.click('#results > :nth-child(3) button.salvage')
        results = self.settled(4, lambda rs: rs[2]['links'])
        self.assert_download(results, 2, 'Report (2)',
                             restored('code-above-next-after-three-blocks.pak'))
        self.assertEqual(self.browser.run(
            "return document.querySelector('a#zip').getAttribute('download')"), 'flosk-files.zip')
        self.assertEqual(self.zip_entries(), {
            'Report': restored('sample.pak'), 'prune.bin.out': restored('prune-as-second-code.pak'),
            'Report (2)': restored('code-above-next-after-three-blocks.pak'),
            'two': restored('two-streams.pak')})

        # Choosing again adds to the results.
        self.browser.choose(self.copy(good('first-code-256.pak'), 'again.pak'))
        results = self.settled(5)
        self.assert_download(results, 4, 'again', restored('first-code-256.pak'))
        self.assertEqual(len(self.zip_entries()), 5)

    def test_dropped_files_are_the_same_as_chosen_ones(self):
        pairs = []
        for name, source in [('sample.pak', os.path.join(SOURCE, 'samples/sample.pak')),
                             ('p.pak', good('prune-as-second-code-then-twelve-bits.pak'))]:
            with open(source, 'rb') as f:
                pairs.append([name, base64.b64encode(f.read()).decode()])
        self.browser.run(DROP, pairs)
        results = self.settled(2)
        self.assert_download(results, 0, 'sample', restored('sample.pak'))
        self.assert_restored(results[0], 'SAMPLE.PAK', 'SAMPLE')
        self.assert_download(results, 1, 'p',
                             restored('prune-as-second-code-then-twelve-bits.pak'))
        entries = self.zip_entries()
        self.assertEqual(entries, {'sample': restored('sample.pak'),
                                   'p': restored('prune-as-second-code-then-twelve-bits.pak')})

    def test_folders_chosen_and_dropped_keep_their_paths_in_names_and_the_zip(self):
        root = os.path.join(self.files, 'folders')
        files = [  # under the folder: its path, its source, its state, its entry in the zip
            ('coll/Report.Pak', os.path.join(SOURCE, 'samples/sample.pak'), 'restored',
             'coll/Report'),
            ('coll/notes.txt', None, 'not-packed', None),
            # The same name in another folder is no clash; two in one folder are.
            ('coll/sub/Report.Pak', good('prune-as-second-code.pak'), 'restored',
             'coll/sub/Report'),
            ('coll/sub/deeper/two.pak', os.path.join(REFERENCE, 'two-streams.pak'), 'restored',
             'coll/sub/deeper/two'),
            ('coll/sub/x.PAK', good('first-code-256.pak'), 'restored', 'coll/sub/x'),
            ('coll/sub/x.pak', bad('code-above-next-after-three-blocks.pak'), 'damaged', None),
            ('coll/sub/y.out.pak', bad('empty.pak'), 'restored', 'coll/sub/y.out'),
            ('coll/sub/y.pak', good('end-at-9-bits.pak'), 'damaged', None),
        ]
        os.makedirs(os.path.join(root, 'coll/empty'))
        for path, source, _, _ in files:
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            if source:
                shutil.copyfile(source, os.path.join(root, path))
            else:
                with open(os.path.join(root, path), 'wb') as f:
                    f.write(b'Plain notes, never packed.\n')
        for path, source, _, entry in files:  # what native flosk -d keeps of each
            if entry:
                with open(os.path.join(root, path[:-4] + '.restored'), 'wb') as f:
                    subprocess.run([os.path.join(NATIVE, 'flosk'), '-dc', source], stdout=f,
                                   check=True)
        expected_zip = {entry: sha256(os.path.join(root, path[:-4] + '.restored'))
                        for path, source, _, entry in files if entry}
        for path, source, _, entry in files:
            if entry:
                os.remove(os.path.join(root, path[:-4] + '.restored'))

        for how in ('chosen', 'dropped'):
            with self.subTest(how):
                self.browser.go(self.server.url)
                if how == 'chosen':
                    self.browser.choose_folder(os.path.join(root, 'coll'))
                else:
                    self.browser.drop_paths(os.path.join(root, 'coll'))
                results = self.settled(len(files))
                self.assertEqual([(r['name'], r['state']) for r in results],
                                 [(path, state) for path, _, state, _ in files])
                for r, (path, _, state, entry) in zip(results, files):
                    self.assertTrue(r['status'].startswith('flosk: %s: ' % path), r['status'])
                    self.assertTrue(r['screen'].startswith('Unflosking...: %s \n'
                                                           % path.upper()), r['screen'])
                    if entry:
                        self.assertEqual(r['links'], [{'download': os.path.basename(entry),
                                                       'blob': True}])
                    else:
                        self.assertEqual(r['links'], [])
                self.assert_restored(results[0], 'COLL/REPORT.PAK', 'COLL/REPORT')
                self.assertIn(', coll/sub/deeper/two', results[3]['status'])
                self.assertEqual(self.zip_entries(), expected_zip)
                # Salvaged, the damaged file joins the zip under its folder, its name
                # unique there.
                self.browser.click('#results > :nth-child(6) button.salvage')
                self.settled(len(files), lambda rs: rs[5]['links'])
                self.assertEqual(set(self.zip_entries()), set(expected_zip) | {'coll/sub/x (2)'})

    def test_a_thousand_small_files_at_once_end_as_native_flosk_judges_them(self):
        folder = os.path.join(self.files, 'thousand')
        os.makedirs(folder)
        words = [b'alpha', b'beta', b'gamma', b'delta', b'\n', b' ', b'0123', b'\x00\xff']
        state = 25
        for i in range(1000):
            state = (state * 1103515245 + 12345) % 2 ** 31
            size = state % 6000  # some empty, most a few kB
            line = b''.join(words[(state >> (3 * k)) % len(words)] for k in range(8))
            with open(os.path.join(folder, 'f%04d' % i), 'wb') as f:
                f.write((line * (size // len(line) + 1))[:size])
        subprocess.run([os.path.join(NATIVE, 'flosk'), '-q', '-r', folder], check=True)
        names = sorted(os.listdir(folder))
        for i, name in enumerate(names):
            path = os.path.join(folder, name)
            if i % 97 == 3:  # a file that is not packed at all
                with open(path, 'wb') as f:
                    f.write(b'Not packed: %d\n' % i)
            elif i % 89 == 5 and os.path.getsize(path) > 300:  # cut short in a transfer
                os.truncate(path, os.path.getsize(path) * 2 // 3)
        judged = subprocess.run([os.path.join(NATIVE, 'flosk'), '-t', '--json'] +
                                [os.path.join(folder, n) for n in names],
                                capture_output=True, text=True)
        states = {'ok': 'restored', 'damaged': 'damaged', 'not packed': 'not-packed'}
        expected = [states[json.loads(line)['status']] for line in judged.stdout.splitlines()]
        self.assertGreater(expected.count('not-packed'), 5)
        self.assertGreater(expected.count('damaged'), 5)
        restored = os.path.join(self.files, 'thousand-restored')
        shutil.copytree(folder, restored)
        subprocess.run([os.path.join(NATIVE, 'flosk'), '-q', '-d', '-r', restored],
                       stderr=subprocess.DEVNULL)
        expected_zip = {n[:-4]: sha256(os.path.join(restored, n[:-4]))
                        for n, s in zip(names, expected) if s == 'restored'}

        self.browser.choose(*[os.path.join(folder, n) for n in names])
        results = self.settled(len(names), wait=120)
        self.assertEqual([(r['name'], r['state']) for r in results], list(zip(names, expected)))
        self.assertEqual(self.zip_entries(), expected_zip)

    def test_each_screen_is_unflosks_and_what_is_kept_is_flosks(self):
        text = self.write('notes.pak', b'These are plain notes, never packed.\n' * 4)
        cases = [
            # file, its reference, state, unflosk's closing lines, a link at once, salvage
            (good('end-at-9-bits.pak'), 'end-at-9-bits.pak', 'damaged',
             'Unflosked To...: END-AT-9-BITS\n%s\n' % THANKS, False, True),
            (os.path.join(REFERENCE, 'two-streams-then-other-bytes.pak'),
             'two-streams-then-other-bytes.pak', 'damaged',
             'Unflosked To...: TWO-STREAMS-THEN-OTHER-BYTES\n%s\n' % THANKS, True, False),
            (bad('code-above-next-after-three-blocks.pak'),
             'code-above-next-after-three-blocks.pak', 'damaged', WARNING, False, True),
            # Damaged within its first bytes: by the library's rule, not a packed file.
            (bad('truncated-at-twelve-bits.pak'), 'truncated-at-twelve-bits.pak', 'not-packed',
             WARNING, False, False),
            (text, None, 'not-packed', WARNING, False, False),
            # The empty file is the packed form of nothing, where unflosk fails.
            (bad('empty.pak'), 'empty.pak', 'restored', FAILURE, True, False),
        ]
        self.browser.choose(*[c[0] for c in cases])
        results = self.settled(len(cases))
        for i, (path, ref, state, closing, at_once, salvage) in enumerate(cases):
            name = os.path.basename(path)
            with self.subTest(name):
                r = results[i]
                self.assertEqual(r['state'], state)
                self.assertTrue(r['screen'].startswith('Unflosking...: %s \n' % name.upper()))
                self.assertTrue(r['screen'].endswith(closing), r['screen'])
                self.assertFalse(r['cancel'])
                self.assertEqual(r['salvage'], salvage)
                self.assertTrue(r['status'].startswith('flosk: %s: ' % name), r['status'])
                if state == 'damaged':
                    # Where and what, once, inside flosk's line.
                    self.assertIn(r['damage'], r['status'])
                    self.assertEqual(r['status'].count(r['damage']), 1)
                    # flosk's own message for the outcome.
                    self.assertEqual(r['damage'], reference(ref)['describe'])
                elif state == 'not-packed':
                    self.assertIsNone(r['damage'])
                    self.assertIn('not a packed file', r['status'])
                    if ref:
                        self.assertIn(reference(ref)['describe'], r['status'])
                if at_once:
                    self.assert_download(results, i, name[:-4], restored(ref))
                else:
                    self.assertEqual(r['links'], [])
        self.browser.screenshot('web-page-damaged.png')

        # Salvage keeps the bytes before the damage.
        self.browser.click('#results > :nth-child(3) button.salvage')
        results = self.settled(len(cases), lambda rs: rs[2]['links'])
        self.assert_download(results, 2, 'code-above-next-after-three-blocks',
                             restored('code-above-next-after-three-blocks.pak'))
        self.assertFalse(results[2]['salvage'])
        self.assertIn('kept 15051 bytes in code-above-next-after-three-blocks',
                      results[2]['status'])

    def test_packed_files_restore_to_the_same_bytes(self):
        original = os.path.join(SOURCE, 'samples/sample.txt')
        self.browser.click('#pack')
        self.browser.choose(self.copy(original, 'x.txt'))
        results = self.settled(1)
        self.assertEqual(results[0]['state'], 'packed')
        self.assert_download(results, 0, 'x.txt.pak', sha256(os.path.join(REFERENCE,
                                                                          'sample.txt.packed')))
        line = 'flosk: x.txt: packed 35149 bytes into 16230 (46.2%), x.txt.pak'
        self.assertEqual(results[0]['status'], line)
        self.assertEqual(results[0]['screen'], line + '\n')
        self.browser.click('#pack')
        self.assertEqual(self.browser.run_async(DROP_RESULT), 'x.txt.pak')
        results = self.settled(2)
        self.assert_download(results, 1, 'x.txt', sha256(original))
        self.assert_restored(results[1], 'X.TXT.PAK', 'X.TXT')
        self.assertIn('flosk: x.txt.pak: restored 35149 bytes from 16230, x.txt',
                      results[1]['status'])

    def test_large_file_restores_through_the_private_file_system_and_cancels(self):
        # About 200 MB of numbered lines, packed by the native flosk.
        line_block = b''.join(b'%08d the quick brown fox jumps over the lazy dog %d\n'
                              % (i, i % 977) for i in range(20000))
        original = os.path.join(self.files, 'large')
        with open(original, 'wb') as f:
            written = 0
            while written < LARGE:
                part = line_block[:LARGE - written]
                f.write(part)
                written += len(part)
        packed = os.path.join(self.files, 'large.pak')
        with open(packed, 'wb') as f:
            subprocess.run([os.path.join(NATIVE, 'flosk'), '-c', original], stdout=f, check=True)
        digest = sha256(original)
        os.remove(original)

        # Cancelled while it runs, then a small file behind it: the first stops with no
        # download and its partial file is removed; the second is restored, and kept in
        # memory, small as it is.
        self.browser.choose(packed, self.copy(os.path.join(SOURCE, 'samples/sample.pak'),
                                              'behind.pak'))
        deadline = time.monotonic() + WAIT
        while not self.browser.run(
                "const e = document.querySelector('#results > li');"
                "return e.dataset.state === 'working' && "
                "e.querySelector('progress').value > 0"):
            self.assertLess(time.monotonic(), deadline, 'the restore did not start')
            time.sleep(0.01)
        self.browser.screenshot('web-page-working.png')
        self.browser.click('#results > :first-child button.cancel')
        results = self.settled(2)
        self.assertEqual(results[0]['state'], 'cancelled')
        self.assertEqual(results[0]['links'], [])
        self.assert_download(results, 1, 'behind', restored('sample.pak'))
        deadline = time.monotonic() + WAIT
        while True:
            stored = self.stored()
            sizes = [size for _, size in stored['files']]
            if sizes == []:
                break
            self.assertLess(time.monotonic(), deadline, 'the partial result stayed: %r' % stored)
            time.sleep(0.1)

        self.browser.go(self.server.url)
        self.browser.choose(packed)
        results = self.settled(1, wait=300)
        self.assertEqual(results[0]['state'], 'restored')
        self.assertEqual(self.browser.run('return document.getElementById("storage-note").hidden'),
                         True)
        stored = self.stored()
        self.assertEqual([size for _, size in stored['files']], [LARGE])
        self.assertGreaterEqual(stored['usage'], LARGE)
        self.assert_download(results, 0, 'large', digest)

    def test_keyboard_reaches_every_control_in_order(self):
        order = []
        for _ in range(4):
            self.browser.keys('\ue004')  # Tab
            order.append(self.browser.run('return document.activeElement.id'))
        self.assertEqual(order, ['file', 'folder', 'pack', 'sample'])
        self.browser.keys('\ue004', held='\ue008')  # Shift+Tab, back to the checkbox
        self.assertEqual(self.browser.run('return document.activeElement.id'), 'pack')
        self.browser.keys('\ue004', '\ue007')  # Tab, Enter: the sample
        results = self.settled(1)
        self.assert_download(results, 0, 'sample', restored('sample.pak'))
        self.browser.keys('\ue004')
        self.assertEqual(self.browser.run('return document.activeElement.className'), 'screen')
        self.browser.keys('\ue004')
        self.assertEqual(self.browser.run('return document.activeElement.download'), 'sample')
        labelled = self.browser.run(
            "return [...document.querySelectorAll('input')].map((i) => i.labels.length)")
        self.assertEqual(labelled, [1, 1, 1])
        self.assertEqual(self.browser.run(
            "return document.querySelector('#results .status').getAttribute('role')"), 'status')

    def test_sizes_read_in_units_with_the_exact_count_on_hover(self):
        self.browser.click('#sample')
        self.settled(1)
        sizes = self.browser.run(
            "return [...document.querySelectorAll('#results .size')]"
            ".map((s) => [s.textContent, s.title])")
        self.assertEqual(sizes, [['16.2 kB', '16214 bytes'], ['35.1 kB', '35149 bytes']])

    def test_narrow_window_keeps_the_page_in_its_width(self):
        self.browser.window(360, 800)
        self.browser.choose(self.copy(os.path.join(SOURCE, 'samples/sample.pak'),
                                      'a-rather-long-name-for-a-narrow-window.pak'),
                            self.copy(bad('code-above-next-after-three-blocks.pak'), 'd.pak'))
        self.settled(2)
        widths = self.browser.run(
            'return [document.documentElement.scrollWidth, document.documentElement.clientWidth]')
        self.assertLessEqual(widths[0], widths[1])
        self.browser.screenshot('web-page-narrow.png')


class OfflineTest(unittest.TestCase):
    """The page once loaded, its server stopped, reloaded: the service worker serves it."""

    def test_reload_with_the_server_stopped_restores(self):
        server = Server()
        browser = Browser()
        try:
            browser.go(server.url)
            self.assertTrue(browser.run_async(
                "const done = arguments[0];"
                "navigator.serviceWorker.ready.then((r) => done(!!r.active))"))
            server.close()
            browser.go(server.url)
            self.assertEqual(browser.run('return document.title').split(':')[0], 'unflosk')
            browser.choose(os.path.join(SOURCE, 'samples/sample.pak'))
            deadline = time.monotonic() + WAIT
            while browser.run("return document.querySelector('#results a[download]') === null"):
                self.assertLess(time.monotonic(), deadline, 'nothing restored offline')
                time.sleep(0.05)
            self.assertEqual(browser.run_async(HASH, result_link(0)), restored('sample.pak'))
            self.assertEqual(server.foreign(), set())
        finally:
            browser.close()


class FromDiskTest(unittest.TestCase):
    """The page opened as a file: its worker from a blob: URL, the results in memory."""

    def test_page_opened_from_disk_restores_in_memory(self):
        browser = Browser()
        try:
            browser.go('file://' + os.path.abspath(os.path.join(SITE, 'index.html')))
            browser.choose(os.path.join(SOURCE, 'samples/sample.pak'),
                           os.path.join(REFERENCE, 'two-streams-padded.pak'))
            deadline = time.monotonic() + WAIT
            while len(browser.run("return document.querySelectorAll('#results a[download]')")) < 2:
                self.assertLess(time.monotonic(), deadline, 'nothing restored from disk: %r'
                                % browser.run(RESULTS))
                time.sleep(0.05)
            self.assertEqual(browser.run_async(HASH, result_link(0)), restored('sample.pak'))
            self.assertEqual(browser.run_async(HASH, result_link(1)),
                             restored('two-streams-padded.pak'))
            self.assertIn('padding', browser.run(RESULTS)[1]['status'])
            notes = browser.run("return [document.getElementById('storage-note').hidden,"
                                " document.getElementById('serve-note').hidden]")
            self.assertEqual(notes, [False, True])  # kept in memory, and says so
            self.assertTrue(browser.run("return document.getElementById('sample').hidden"))
            browser.screenshot('web-page-from-disk.png')
        finally:
            browser.close()


if __name__ == '__main__':
    if None in (SITE, REFERENCE, SOURCE, NATIVE, OUT):
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1], verbosity=2)
