#!/usr/bin/env python3
"""web/tests/browser_test.py -- the page in headless Chromium, served from 127.0.0.1 and
driven through chromedriver's WebDriver (plain JSON over HTTP): a chosen file, a dropped
file, the bundled sample, a damaged file and its salvage, a packed round trip, the
keyboard's focus order and a narrow window. Every download's bytes are hashed inside the
page. Leaves screenshots in OUT.

    browser_test.py SITE REFERENCE SOURCE OUT
"""
import base64
import functools
import hashlib
import http.server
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

SITE, REFERENCE, SOURCE, OUT = sys.argv[1:5] if len(sys.argv) >= 5 else (None,) * 4
ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'
SITE_FILES = {'/', '/index.html', '/page.css', '/page.js', '/screen.js', '/flosk_jobs.js',
              '/worker.js', '/flosk.js', '/flosk.wasm', '/sample.pak'}
THANKS = 'Thanks For Using UNFLOSK.EXE Version 1.2'
WAIT = 60  # seconds for any one thing the page does


def sha256(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def reference(name):
    with open(os.path.join(REFERENCE, 'reference.jsonl')) as f:
        for line in f:
            case = json.loads(line)
            if os.path.basename(case['file']) == name:
                return case
    raise KeyError(name)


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

        self.httpd = http.server.ThreadingHTTPServer(
            ('127.0.0.1', 0), functools.partial(Handler, directory=SITE))
        self.url = 'http://127.0.0.1:%d/' % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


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

    def choose(self, path):
        self.call('POST', self.at('/element/%s/value' % self.find('input[type=file]')),
                  {'text': path})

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


# The page's state once it has settled: the result links, the damage, the texts.
STATE = """
const links = [...document.querySelectorAll('a[download]')];
const damage = document.getElementById('damage');
return {links: links.map((a) => ({download: a.download, blob: a.href.startsWith('blob:')})),
        damage: damage ? damage.textContent : null,
        salvage: !!document.getElementById('salvage'),
        screen: document.getElementById('screen').textContent,
        status: document.getElementById('status').textContent};
"""

# The first download link's bytes, hashed in the page.
HASH = """
const done = arguments[arguments.length - 1];
const a = document.querySelector('a[download]');
fetch(a.href).then((r) => r.arrayBuffer()).then((b) => crypto.subtle.digest('SHA-256', b))
  .then((d) => done([...new Uint8Array(d)].map((x) => x.toString(16).padStart(2, '0')).join('')))
  .catch((e) => done('failed: ' + e));
"""

# Drops a file made of the given bytes (base64) on the drop zone, as a user's drop does.
DROP = """
const [name, data] = arguments;
const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
const transfer = new DataTransfer();
transfer.items.add(new File([bytes], name));
document.getElementById('drop').dispatchEvent(
    new DragEvent('drop', {bubbles: true, cancelable: true, dataTransfer: transfer}));
"""

# Drops the current download's bytes back on the page under its own name.
DROP_RESULT = """
const done = arguments[arguments.length - 1];
const a = document.querySelector('a[download]');
fetch(a.href).then((r) => r.blob()).then((blob) => {
  const transfer = new DataTransfer();
  transfer.items.add(new File([blob], a.download));
  document.body.dispatchEvent(
      new DragEvent('drop', {bubbles: true, cancelable: true, dataTransfer: transfer}));
  done(a.download);
});
"""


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
        unknown = set(p.split('?')[0] for p in cls.server.paths) - SITE_FILES
        if unknown:
            raise AssertionError('the page asked for files not its own: %s' % sorted(unknown))

    def setUp(self):
        self.browser.window(1000, 1000)
        self.browser.go(self.server.url)

    def copy(self, source, name):
        path = os.path.join(self.files, name)
        shutil.copyfile(source, path)
        return path

    def settled(self, done):
        """The page's state once done(state) holds."""
        deadline = time.monotonic() + WAIT
        while True:
            state = self.browser.run(STATE)
            if done(state):
                return state
            if time.monotonic() > deadline:
                self.fail('the page did not settle: %r' % state)
            time.sleep(0.05)

    def result(self):
        return self.settled(lambda s: s['links'] or s['salvage'] or
                            s['status'].startswith('flosk:'))

    def assert_download(self, state, name, digest):
        self.assertEqual(state['links'], [{'download': name, 'blob': True}])
        self.assertEqual(self.browser.run_async(HASH), digest)

    def assert_restored(self, state, shown_in, shown_out, case):
        self.assertEqual(state['screen'], 'Unflosking...: %s \nUnflosked To...: %s\n%s\n'
                         % (shown_in, shown_out, THANKS))
        self.assertIsNone(state['damage'])
        self.assertIn(': restored %d bytes from %d, ' % (case['restored'], case['consumed']),
                      state['status'])

    def test_chosen_file_restores(self):
        case = reference('sample.pak')
        self.browser.choose(self.copy(case['file'], 'Report.Pak'))
        state = self.result()
        self.assert_download(state, 'Report', sha256(os.path.join(SOURCE, 'samples/sample.txt')))
        self.assert_restored(state, 'REPORT.PAK', 'REPORT', case)
        self.assertTrue(state['status'].startswith('flosk: Report.Pak: '))
        self.browser.screenshot('web-page.png')

    def test_dropped_file_restores(self):
        packed = os.path.join(SOURCE, 'tests/data/good/prune-as-second-code.pak')
        with open(packed, 'rb') as f:
            self.browser.run(DROP, 'prune.bin', base64.b64encode(f.read()).decode())
        state = self.result()
        self.assert_download(state, 'prune.bin.out', sha256(
            os.path.join(SOURCE, 'tests/data/good/prune-as-second-code.out')))
        self.assert_restored(state, 'PRUNE.BIN', 'PRUNE.BIN.OUT',
                             reference('prune-as-second-code.pak'))

    def test_bundled_sample_restores(self):
        self.browser.click('#sample')
        state = self.result()
        self.assert_download(state, 'SAMPLE', sha256(os.path.join(SOURCE, 'samples/sample.txt')))
        self.assert_restored(state, 'SAMPLE.PAK', 'SAMPLE', reference('sample.pak'))

    def test_damaged_file_offers_its_sound_bytes_on_request(self):
        warning = 'WARNING...: CANNOT UNFLOSK FILE!\n'
        # An empty file: unflosk ends at its first report, which cannot take a share of 0.
        failure = 'File(s) NOT Found!\nOr NOT Accessable!\n'
        for name, screen_end in [('code-above-next-after-three-blocks.pak', warning),
                                 ('empty.pak', failure)]:
            with self.subTest(name):
                self.browser.go(self.server.url)
                case = reference(name)
                self.browser.choose(self.copy(case['file'], name))
                state = self.result()
                self.assertEqual(state['links'], [])
                self.assertTrue(state['salvage'])
                self.assertIn('byte %d, bit %d: %s' % (case['damageByte'], case['damageBit'],
                                                       case['reason']), state['damage'])
                self.assertTrue(state['screen'].startswith('Unflosking...: %s \n' % name.upper()))
                self.assertTrue(state['screen'].endswith(screen_end), state['screen'])
                self.assertIn('nothing kept', state['status'])
                if screen_end == warning:
                    self.browser.screenshot('web-page-damaged.png')
                self.browser.click('#salvage')
                state = self.settled(lambda s: s['links'])
                self.assert_download(state, name[:-4],
                                     sha256(os.path.join(REFERENCE, name + '.restored')))
                self.assertFalse(state['salvage'])
                self.assertIn('kept %s in %s' % (
                    '1 byte' if case['restored'] == 1 else '%d bytes' % case['restored'],
                    name[:-4]), state['status'])

    def test_packed_file_restores_to_the_same_bytes(self):
        original = os.path.join(SOURCE, 'samples/sample.txt')
        self.browser.click('#pack')
        self.browser.choose(self.copy(original, 'x.txt'))
        state = self.result()
        self.assert_download(state, 'x.txt.pak',
                             sha256(os.path.join(REFERENCE, 'sample.txt.packed')))
        self.assertIn('flosk: x.txt: packed 35149 bytes into ', state['status'])
        self.browser.click('#pack')
        self.assertEqual(self.browser.run_async(DROP_RESULT), 'x.txt.pak')
        state = self.settled(lambda s: s['links'] and s['links'][0]['download'] == 'x.txt')
        self.assert_download(state, 'x.txt', sha256(original))
        self.assertIn(': restored 35149 bytes from ', state['status'])
        self.assertIn(', 1 stream, check verified, x.txt', state['status'])
        self.assertEqual(state['screen'], 'Unflosking...: X.TXT.PAK \nUnflosked To...: X.TXT\n'
                         '%s\n' % THANKS)

    def test_keyboard_reaches_every_control_in_order(self):
        order = []
        for _ in range(4):
            self.browser.keys('\ue004')  # Tab
            order.append(self.browser.run('return document.activeElement.id'))
        self.assertEqual(order, ['file', 'pack', 'sample', 'screen'])
        self.browser.keys('\ue004', held='\ue008')  # Shift+Tab, back to the sample button
        self.assertEqual(self.browser.run('return document.activeElement.id'), 'sample')
        self.browser.keys('\ue007')  # Enter
        self.assert_download(self.result(), 'SAMPLE',
                             sha256(os.path.join(SOURCE, 'samples/sample.txt')))
        labelled = self.browser.run(
            "return [...document.querySelectorAll('input')].map((i) => i.labels.length)")
        self.assertEqual(labelled, [1, 1])
        self.assertEqual(self.browser.run(
            "return document.getElementById('status').getAttribute('role')"), 'status')

    def test_narrow_window_keeps_the_page_in_its_width(self):
        self.browser.window(360, 800)
        self.browser.click('#sample')
        self.result()
        widths = self.browser.run(
            'return [document.documentElement.scrollWidth, document.documentElement.clientWidth]')
        self.assertLessEqual(widths[0], widths[1])
        self.browser.screenshot('web-page-narrow.png')


if __name__ == '__main__':
    if None in (SITE, REFERENCE, SOURCE, OUT):
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1], verbosity=2)
