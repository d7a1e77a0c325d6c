#!/usr/bin/python3
"""dds panel's page, end to end in a real browser: Debian's Chromium, headless, driven by
Selenium through chromedriver. A panel is started in a scratch folder with --http 0, the page
is opened at the address it prints, and each test works the page as a user does: types,
clicks, uploads, and reads what the page shows, which is checked against the command line
(TABMAKE's messages, dds measure --json's figures).

Usage: browser_test.py --dds PATH [--shots DIR] [--picture FILE.png] [unittest arguments]
  --shots DIR        screenshots of the page, light and dark, go there (the build tree)
  --picture FILE     only make the README's picture of the page (docs/panel.png), then end

Without Chromium, chromedriver or Selenium it skips (status 77) outside CI, saying so
loudly; in CI (CI=true) it fails.
"""
import argparse
import base64
import functools
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402

ARGS = None
SKIP = 77

class Panel:
    """A dds panel in a scratch folder, and the address it printed."""

    def __init__(self, dds, folder, extra=()):
        self.folder = folder
        self.proc = subprocess.Popen([dds, 'panel', '--http', '0', '--folder', folder, *extra],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.url = self.proc.stdout.readline().strip()
        m = re.fullmatch(r'http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})', self.url)
        if not m:
            self.proc.kill()
            raise RuntimeError(f'dds panel printed {self.url!r}: {self.proc.stderr.read()}')
        self.port, self.token = int(m.group(1)), m.group(2)

    def get(self, path):
        c = http.client.HTTPConnection('127.0.0.1', self.port, timeout=60)
        c.request('GET', path, headers={'X-DDS-Token': self.token})
        try:
            r = c.getresponse()
            return r.status, r.read()
        finally:
            c.close()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


def browser(width=1280, height=2000):
    return chromium.browser(width, height, log=True)


def run_cli(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True)


def once_more_after_a_crash(test, again):
    """test, run once more (after again()) when the browser lost its page: a renderer the
    machine killed for memory is no fault of the page, a second loss is reported."""
    @functools.wraps(test)
    def run(*args):
        try:
            return test(*args)
        except Exception as e:
            if not chromium.crashed(e):
                raise
            print(f'\n*** {test.__name__}: the browser lost its page ({str(e).strip().splitlines()[0]}): '
                  'a new browser, once more ***', file=sys.stderr)
            again()
            return test(*args)
    return run


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix='panel-browser-')
        cls.folder = os.path.join(cls.work, 'folder')
        os.mkdir(cls.folder)
        cls.bin = os.path.dirname(ARGS.dds)
        cls.panel = Panel(ARGS.dds, cls.folder)
        cls.driver = None
        once_more_after_a_crash(cls.open_page, cls.close_page)()
        nav = cls.driver.execute_script(
            "const n = performance.getEntriesByType('navigation')[0]; return n ? n.loadEventEnd : null")
        print(f'\nthe page\'s first load: {cls.first_load_s * 1000:.0f} ms to ready, '
              f'{nav:.0f} ms to the load event (the benchmark holds the goal)', file=sys.stderr)

    @classmethod
    def open_page(cls):
        cls.driver = browser()
        start = time.monotonic()
        cls.driver.get(cls.panel.url)
        cls.wait_for(lambda: cls.driver.execute_script('return document.body.dataset.ready') == 'true', 20)
        cls.first_load_s = time.monotonic() - start

    @classmethod
    def close_page(cls):
        if cls.driver:
            cls.driver.quit()
        cls.driver = None

    @classmethod
    def reopen_page(cls):
        cls.close_page()
        cls.open_page()

    @classmethod
    def tearDownClass(cls):
        cls.close_page()
        cls.panel.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    @staticmethod
    def wait_for(condition, limit=30):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            try:
                value = condition()
                if value:
                    return value
            except Exception as e:  # the element is being replaced, unless the page is lost
                if chromium.crashed(e):
                    raise
            time.sleep(0.05)
        raise AssertionError('the page did not get there in time')

    def el(self, id_):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.ID, id_)

    def type_into(self, id_, text):
        e = self.el(id_)
        e.clear()
        e.send_keys(text)

    def select(self, id_, value):
        from selenium.webdriver.support.ui import Select
        Select(self.el(id_)).select_by_value(value)

    def text(self, id_):
        return self.el(id_).text

    def figures(self, dl):
        """The figures a list shows: {key: text}."""
        return self.driver.execute_script(
            'const o = {}; for (const d of document.querySelectorAll(arguments[0] + " dd[data-figure]"))'
            ' o[d.dataset.figure] = d.textContent; return o;', '#' + dl)

    def canvas_digest(self, id_):
        return self.driver.execute_script('return document.getElementById(arguments[0]).toDataURL()', id_)

    def colours(self, id_):
        """How many different colours the canvas holds (a blank one has one or two)."""
        return self.driver.execute_script(
            'const c = document.getElementById(arguments[0]); const d = c.getContext("2d")'
            '.getImageData(0, 0, c.width, c.height).data; const s = new Set();'
            'for (let i = 0; i < d.length; i += 16) s.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);'
            'return s.size;', id_)

    def errors_logged(self):
        """What the browser complained of: a script's error, a resource it could not load. An
        API's refusal of bad input (a 4xx the page shows beside its field) is no fault."""
        refusal = re.compile(r'/api/\S+ - Failed to load resource: the server responded with a status of 4\d\d')
        return [e for e in self.driver.get_log('browser')
                if e['level'] in ('SEVERE', 'WARNING') and not (e['source'] == 'network' and refusal.search(e['message']))]

    def assertFigureMatches(self, shown, value, name):
        """shown is value to as many decimals as the page gives, rounded as dds prints it
        (printf: a value exactly halfway goes to the even digit)."""
        m = re.match(r'^(-?\d+(?:\.(\d+))?)', shown)
        self.assertIsNotNone(m, f'{name}: {shown!r} is no number')
        decimals = len(m.group(2) or '')
        self.assertEqual(m.group(1), '%.*f' % (decimals, value),
                         f'{name}: the page shows {shown!r}, dds measure {value}')

    def assertFiguresAreMeasures(self, dl, wav_path):
        shown = self.figures(dl)
        measured = json.loads(run_cli([os.path.join(self.bin, 'dds'), 'measure', '--json', wav_path],
                                      self.folder).stdout)
        keys = ['frequency_hz', 'level_dbfs', 'sinad_db', 'snr_db', 'thd_db', 'sfdr_db', 'sfdr_frequency_hz',
                'enob', 'dc', 'rms']
        for k in keys:
            self.assertIn(k, shown, f'the page shows no {k}')
            if measured.get(k) is None:
                self.assertTrue(shown[k].startswith('none'), f'{k}: {shown[k]}')
            else:
                self.assertFigureMatches(shown[k], measured[k], k)
        self.assertEqual(shown['samples_used'], f"{measured['samples_used']} of {measured['samples']}")
        self.assertTrue(shown['method'].startswith(measured['method']), shown['method'])
        return shown, measured

    def assertHarmonicsAreMeasures(self, table, measured):
        """Each harmonic's level the page shows, against dds measure's."""
        shown = self.driver.execute_script(
            'return [...document.querySelectorAll(arguments[0] + " td[data-figure]")].map(d => d.textContent)',
            '#' + table)
        self.assertEqual(len(shown), len(measured['harmonics']))
        for text, h in zip(shown, measured['harmonics']):
            if h['dbc'] is None:
                self.assertFalse(re.match(r'^-?\d', text), f'harmonic {h["order"]}: {text}')
            else:
                self.assertFigureMatches(text, h['dbc'], f'harmonic {h["order"]}')

    # ---- the tests, in the order a user meets the page

    def test_1_loads_offline_with_every_control_named(self):
        from selenium.webdriver.common.by import By
        self.assertEqual(self.errors_logged(), [])
        self.assertEqual(self.driver.current_url, f'http://127.0.0.1:{self.panel.port}/')  # the token left the address
        # Nothing from elsewhere: every resource the page loaded is the panel's own.
        hosts = self.driver.execute_script(
            'return performance.getEntriesByType("resource").map(r => new URL(r.name).host)')
        self.assertTrue(all(h == f'127.0.0.1:{self.panel.port}' for h in hosts), hosts)
        names = {'Table': 'table', 'Formula': 'formula', 'Frequency': 'frequency', 'Clock': 'clock',
                 'Duration': 'duration', 'Play': 'play', 'Stop': 'stop', 'Hear': 'hear', 'Save': 'save',
                 'Measure file': 'measure-file'}
        for name, id_ in names.items():
            self.assertEqual(self.el(id_).accessible_name.strip(), name, id_)
        # Every control a user can reach has a name, and every drawing a name and a caption.
        for e in self.driver.find_elements(By.CSS_SELECTOR, 'input, select, textarea, button'):
            if e.is_displayed():
                self.assertNotEqual(e.accessible_name.strip(), '', e.get_attribute('id'))
        for c in self.driver.find_elements(By.TAG_NAME, 'canvas'):
            self.assertEqual(c.get_attribute('role'), 'img')
            self.assertNotEqual(c.accessible_name.strip(), '', c.get_attribute('id'))
        self.shoot('panel-light')

    def test_2_a_formula_is_drawn_as_it_is_typed(self):
        self.select('table', 'formula')
        self.type_into('formula', 'sin(x)')
        self.wait_for(lambda: self.figures('table-figures').get('frequency_hz'))
        before = self.canvas_digest('cycle')
        self.type_into('formula', 'sqr(x)')
        self.wait_for(lambda: self.canvas_digest('cycle') != before)
        self.assertEqual(self.text('formula-error'), '')
        self.assertGreater(self.colours('cycle'), 2)
        # The figures of the table are text, beside their names.
        self.wait_for(lambda: self.figures('table-figures').get('thd_db', '').endswith('dB'))

    def test_2b_an_uploaded_points_file_or_wav_cycle_is_a_table(self):
        here = tempfile.mkdtemp(dir=self.work)
        points = os.path.join(here, 'shape.txt')
        with open(points, 'w') as f:
            f.write('0\n1\n0.5\n-1\n')
        run_cli([os.path.join(self.bin, 'TABMAKE'), 'P', 'points', 'shape.txt'], here)
        with open(os.path.join(here, 'P'), 'rb') as f:
            want = list(f.read())
        self.select('table', 'points')
        self.el('source-file').send_keys(points)
        codes = lambda: self.driver.execute_script('return document.getElementById("cycle").codes || null')
        self.wait_for(lambda: codes() == want)
        self.assertEqual(self.text('source-error'), '')
        # A cycle of a recording: its start and length are TABMAKE's, and so are its messages.
        run_cli([os.path.join(self.bin, 'dds'), 'play', '--seconds', '0.1', '--record', 'r.wav', 'P', '100'], here)
        self.select('table', 'wav')
        self.el('source-file').send_keys(os.path.join(here, 'r.wav'))
        self.type_into('wav-length', '1')
        want = run_cli([os.path.join(self.bin, 'TABMAKE'), 'T', 'wav', 'r.wav', '0', '1'], here).stderr.splitlines()[0]
        self.wait_for(lambda: self.text('source-error') == want)
        self.type_into('wav-length', '328')
        self.wait_for(lambda: self.text('source-error') == '' and codes() and len(codes()) == 32768)
        self.select('table', 'formula')

    def test_3_a_bad_formula_shows_tabmakes_message_and_writes_nothing(self):
        before = sorted(os.listdir(self.folder))
        self.select('table', 'formula')
        for formula in ['sin(x', 'sin(x) +', 'foo(x)', 'x/(x-x)']:
            self.type_into('formula', formula)
            scratch = tempfile.mkdtemp(dir=self.work)
            want = run_cli([os.path.join(self.bin, 'TABMAKE'), 'T', formula], scratch).stderr.splitlines()[0]
            self.wait_for(lambda: self.text('formula-error') == want)
            shutil.rmtree(scratch)
        self.assertEqual(sorted(os.listdir(self.folder)), before)
        self.type_into('formula', 'sin(x)')
        self.wait_for(lambda: self.text('formula-error') == '')

    def test_4_a_plan_as_dds_plan_makes_it(self):
        self.type_into('clock', '44100')
        self.type_into('frequency', '1000Hz')
        self.wait_for(lambda: self.figures('plan').get('increment') == '743')
        plan = self.figures('plan')
        self.assertEqual(plan['frequency_hz'], '999.948 Hz')
        self.assertEqual(plan['error_ppm'], '-51.9 ppm')
        self.assertIn('40960 Hz (increment 800)', plan['exact_clocks'])
        # The fine player plays it; the whole increment is still there, each named as what it is.
        labels = self.driver.execute_script(
            'return Object.fromEntries([...document.querySelectorAll("#plan dd[data-figure]")]'
            '.map(d => [d.dataset.figure, d.previousElementSibling.textContent]))')
        self.assertEqual(labels['increment'], 'Nearest whole increment')
        self.assertEqual(plan['fine_increment'], '743.038543701171875 (F 48695774)')
        self.assertEqual(labels['fine_increment'], "TABFINE's fine increment")
        self.assertTrue(plan['player'].startswith('TABFINE'), plan['player'])
        # Its spurs, as dds plan --table gives them for the table shown (sin(x)).
        scratch = tempfile.mkdtemp(dir=self.work)
        run_cli([os.path.join(self.bin, 'TABMAKE'), 'T', 'sin(x)'], scratch)
        want = json.loads(run_cli([os.path.join(self.bin, 'dds'), 'plan', '--clock', '44100', '--table', 'T',
                                   '--json', '1000Hz'], scratch).stdout)['truncation']
        spurs = lambda: self.driver.execute_script(
            'return [...document.querySelectorAll("#spurs tbody tr")].map(r => r.cells[0].textContent)')
        self.wait_for(lambda: len(spurs()) == len(want['spurs']) and 'truncation' in self.figures('plan'))
        self.assertEqual(spurs(), [f"{s['frequency_hz']:.6f} Hz" for s in want['spurs']])
        self.assertIn(f"repeats every {want['error_period']} samples", self.figures('plan')['truncation'])
        # Whole increments only: TABPLAY at 743, and the increment is just the increment.
        self.el('whole').click()
        self.wait_for(lambda: self.figures('plan').get('player', '').startswith('TABPLAY'))
        self.assertEqual(self.figures('plan')['increment'], '743')
        self.assertNotIn('fine_increment', self.figures('plan'))
        self.el('whole').click()
        self.wait_for(lambda: self.figures('plan').get('player', '').startswith('TABFINE'))
        self.type_into('frequency', '30kHz')
        self.wait_for(lambda: 'the player takes at most 16768' in self.text('frequency-error'))
        self.type_into('frequency', '1000Hz')
        self.wait_for(lambda: self.text('frequency-error') == '')

    def test_5_play_shows_the_figures_dds_measure_gives(self):
        self.select('table', 'gen:TONEGAP')
        self.type_into('clock', '44100')
        self.type_into('frequency', '1000Hz')
        self.type_into('duration', '1')
        self.wait_for(lambda: self.figures('plan').get('increment') == '743')
        self.el('play').click()
        self.wait_for(lambda: self.text('play-message').startswith('Played'))
        self.assertGreater(self.colours('scope'), 2)
        self.assertGreater(self.colours('spectrum'), 2)
        href = self.el('download-wav').get_attribute('href')
        status, wav = self.panel.get(href[href.index('/api/'):])
        self.assertEqual(status, 200)
        self.assertEqual(len(wav), 44 + 44100)
        path = os.path.join(self.work, 'played.wav')
        with open(path, 'wb') as f:
            f.write(wav)
        shown, measured = self.assertFiguresAreMeasures('play-figures', path)
        self.assertHarmonicsAreMeasures('play-harmonics', measured)
        self.assertFalse(self.el('hear').get_attribute('disabled'))
        for link in ['download-picture', 'download-json']:
            href = self.el(link).get_attribute('href')
            self.assertEqual(self.panel.get(href[href.index('/api/'):])[0], 200, link)

    def test_5c_figures_are_rounded_as_dds_measure_prints_them(self):
        # Other tables, frequencies and clocks; TONEGAP at increment 1024 for 1 s has a DC of
        # exactly 123.8125, which dds measure prints as 123.812.
        for table, frequency, clock, seconds in [('gen:TONEGAP', '1024inc', '32768', '1'),
                                                 ('gen:TONEHISS', '1234.5Hz', '48000', '0.25')]:
            self.select('table', table)
            self.type_into('clock', clock)
            self.type_into('frequency', frequency)
            self.type_into('duration', seconds)
            self.wait_for(lambda: self.text('frequency-error') == '' and self.figures('plan').get('increment'))
            before = self.el('download-wav').get_attribute('href')
            self.el('play').click()
            self.wait_for(lambda: self.text('play-message').startswith('Played') and
                          self.el('download-wav').get_attribute('href') != before)
            href = self.el('download-wav').get_attribute('href')
            status, wav = self.panel.get(href[href.index('/api/'):])
            self.assertEqual(status, 200)
            path = os.path.join(self.work, 'rounded.wav')
            with open(path, 'wb') as f:
                f.write(wav)
            _, measured = self.assertFiguresAreMeasures('play-figures', path)
            self.assertHarmonicsAreMeasures('play-harmonics', measured)

    def test_5b_hear_plays_the_recording_in_the_browser(self):
        if self.el('hear').get_attribute('disabled'):
            self.test_5_play_shows_the_figures_dds_measure_gives()
        self.el('hear').click()
        # In the browser, at the recording's own rate, the clock's (it plays for a second).
        self.wait_for(lambda: self.text('play-message') == 'Hearing the recording in the browser, at 44100 Hz.')
        self.el('stop').click()
        self.wait_for(lambda: self.text('play-message') in ('Stopped.', 'Nothing was playing.'))

    def test_6_a_sweep_draws_a_spectrogram(self):
        self.select('table', 'gen:SINE')
        self.type_into('clock', '32768')
        self.select('sweep-mode', 'sweep')
        self.type_into('sweep-from', '100Hz')
        self.type_into('sweep-to', '10kHz')
        self.type_into('sweep-over', '1')
        self.el('sweep').click()
        self.wait_for(lambda: self.text('sweep-message').startswith('Played'))
        self.assertGreater(self.colours('spectrogram'), 8)
        self.assertGreater(self.colours('track'), 2)
        rows = self.driver.execute_script(
            'return [...document.querySelectorAll("#track-table tbody tr")].map(r => r.cells[1].textContent)')
        self.assertEqual(len(rows), 11)
        self.shoot('panel-sweep')

    def test_7_an_uploaded_wav_is_measured(self):
        here = tempfile.mkdtemp(dir=self.work)
        run_cli([os.path.join(self.bin, 'TABMAKE'), 'TRI', 'tri(x)'], here)
        r = run_cli([os.path.join(self.bin, 'dds'), 'play', '--clock', '48000', '--seconds', '0.5',
                     '--record', 'dac.wav', 'TRI', '1500Hz'], here)
        self.assertEqual(r.returncode, 0, r.stderr)
        path = os.path.join(here, 'dac.wav')
        self.el('measure-file').send_keys(path)
        self.wait_for(lambda: self.text('measure-message') == 'Measured dac.wav.')
        _, measured = self.assertFiguresAreMeasures('measure-figures', path)
        self.assertHarmonicsAreMeasures('measure-harmonics', measured)
        self.assertGreater(self.colours('measure-spectrum'), 2)
        # Its picture and figures, to download as a Play's.
        href = self.el('measure-json').get_attribute('href')
        status, body = self.panel.get(href[href.index('/api/'):])
        self.assertEqual((status, json.loads(body)), (200, measured))
        href = self.el('measure-picture').get_attribute('href')
        status, body = self.panel.get(href[href.index('/api/'):])
        self.assertEqual((status, body[:8]), (200, b'\x89PNG\r\n\x1a\n'))
        # Dropped on the page, another recording: its own figures.
        r = run_cli([os.path.join(self.bin, 'dds'), 'play', '--clock', '32768', '--seconds', '0.5',
                     '--record', 'dropped.wav', 'TRI', '2500Hz'], here)
        self.assertEqual(r.returncode, 0, r.stderr)
        dropped = os.path.join(here, 'dropped.wav')
        with open(dropped, 'rb') as f:
            data = base64.b64encode(f.read()).decode()
        self.driver.execute_script(
            'const bytes = Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0));'
            'const t = new DataTransfer(); t.items.add(new File([bytes], "dropped.wav", {type: "audio/wav"}));'
            'document.getElementById("drop").dispatchEvent(new DragEvent("drop", {dataTransfer: t, bubbles: true, cancelable: true}));',
            data)
        self.wait_for(lambda: self.text('measure-message') == 'Measured dropped.wav.')
        self.assertFiguresAreMeasures('measure-figures', dropped)
        # A recording put into the folder after the page was loaded: listed when the list is
        # come back to, and measured from there.
        shutil.copy(path, os.path.join(self.folder, 'later.wav'))
        self.driver.execute_script('document.getElementById("measure-folder").focus()')
        self.wait_for(lambda: self.driver.execute_script(
            'return [...document.getElementById("measure-folder").options].some(o => o.value === "later.wav")'))
        self.select('measure-folder', 'later.wav')
        self.wait_for(lambda: self.text('measure-message') == 'Measured later.wav.')
        self.assertFiguresAreMeasures('measure-figures', path)

    def test_8_save_writes_the_table_into_the_folder(self):
        self.select('table', 'formula')
        self.type_into('formula', 'tri(x)')
        self.type_into('save-name', 'MYTRI')
        self.el('save').click()
        self.wait_for(lambda: self.text('save-message').startswith('Saved MYTRI'))
        scratch = tempfile.mkdtemp(dir=self.work)
        run_cli([os.path.join(self.bin, 'TABMAKE'), 'T', 'tri(x)'], scratch)
        with open(os.path.join(self.folder, 'MYTRI'), 'rb') as a, open(os.path.join(scratch, 'T'), 'rb') as b:
            self.assertEqual(a.read(), b.read())
        # Again: it asks before it replaces.
        self.el('save').click()
        self.wait_for(lambda: self.el('replace').is_displayed())
        self.type_into('save-name', '../OUT')
        self.el('save').click()
        self.wait_for(lambda: 'a path out of the folder' in self.text('save-message'))
        self.assertFalse(os.path.exists(os.path.join(self.work, 'OUT')))

    def test_9_dark(self):
        self.driver.execute_cdp_cmd('Emulation.setEmulatedMedia',
                                    {'features': [{'name': 'prefers-color-scheme', 'value': 'dark'}]})
        try:
            time.sleep(0.3)
            bg = self.driver.execute_script('return getComputedStyle(document.body).backgroundColor')
            rgb = [int(v) for v in re.findall(r'\d+', bg)[:3]]
            self.assertLess(sum(rgb), 150, bg)
            self.shoot('panel-dark')
        finally:
            self.driver.execute_cdp_cmd('Emulation.setEmulatedMedia', {'features': []})
        self.assertEqual(self.errors_logged(), [])

    def shoot(self, name):
        if ARGS.shots:
            os.makedirs(ARGS.shots, exist_ok=True)
            self.driver.save_screenshot(os.path.join(ARGS.shots, name + '.png'))


for _name, _test in list(vars(PageTest).items()):
    if _name.startswith('test_'):
        setattr(PageTest, _name, once_more_after_a_crash(_test, PageTest.reopen_page))


class LiveTest(unittest.TestCase):
    """Play live on the sound card (the tests' ALSA device: the file plugin over null): a new
    frequency typed while it plays starts the player again at it; Stop stops it."""

    def test_a_new_frequency_while_live_plays_at_once(self):
        once_more_after_a_crash(self.play_live, lambda: None)()

    def play_live(self):
        work = tempfile.mkdtemp(prefix='panel-live-')
        conf = os.path.join(work, 'asound.conf')
        with open(conf, 'w') as f:
            f.write('pcm.tap { type file slave.pcm { type null } file "/dev/null" format raw }\n')
        os.environ['ALSA_CONFIG_PATH'] = f'/usr/share/alsa/alsa.conf:{conf}'
        try:
            panel = Panel(ARGS.dds, work, ['--audio', 'tap'])
        finally:
            del os.environ['ALSA_CONFIG_PATH']
        driver = browser()
        try:
            from selenium.webdriver.common.by import By
            from selenium.webdriver.support.ui import Select
            el = lambda id_: driver.find_element(By.ID, id_)
            driver.get(panel.url)
            PageTest.wait_for(lambda: driver.execute_script('return document.body.dataset.ready') == 'true', 20)
            Select(el('table')).select_by_value('gen:SINE')
            Select(el('output')).select_by_value('audio')
            for id_, text in [('clock', '32768'), ('frequency', '1000')]:
                el(id_).clear()
                el(id_).send_keys(text)
            el('play').click()
            PageTest.wait_for(lambda: el('play-message').text.startswith('Playing live (tap)'))
            self.assertIn('increment 1000', el('play-message').text)
            el('frequency').clear()
            el('frequency').send_keys('2000')
            PageTest.wait_for(lambda: 'increment 2000' in el('play-message').text)
            status = json.loads(panel.get('/api/status')[1])  # a script is a page of its own
            self.assertEqual(status, {'playing': False})
            el('stop').click()
            PageTest.wait_for(lambda: el('play-message').text == 'Stopped.')
        finally:
            driver.quit()
            panel.stop()
            shutil.rmtree(work, ignore_errors=True)


def make_picture(dds, out):
    """The README's picture: the page after a Play of TONEGAP, light, at a laptop's width."""
    work = tempfile.mkdtemp(prefix='panel-picture-')
    panel, driver = Panel(dds, work), browser(1280, 1500)
    try:
        driver.get(panel.url)
        PageTest.wait_for(lambda: driver.execute_script('return document.body.dataset.ready') == 'true', 20)
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import Select
        Select(driver.find_element(By.ID, 'table')).select_by_value('gen:TONEGAP')
        for id_, text in [('clock', '44100'), ('frequency', '1000Hz')]:
            e = driver.find_element(By.ID, id_)
            e.clear()
            e.send_keys(text)
        time.sleep(0.5)
        driver.find_element(By.ID, 'play').click()
        PageTest.wait_for(lambda: driver.find_element(By.ID, 'play-message').text.startswith('Played'), 30)
        # The table, the plan and the Play with its figures: the page down to its downloads.
        bottom = driver.execute_script(
            'return document.querySelector("#play-section .downloads").getBoundingClientRect().bottom + scrollY')
        driver.set_window_size(1280, int(bottom) + 16)
        time.sleep(0.3)  # the drawings follow the new size
        driver.execute_script('window.scrollTo(0, 0)')
        driver.save_screenshot(out)
    finally:
        driver.quit()
        panel.stop()
        shutil.rmtree(work, ignore_errors=True)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument('--dds', required=True)
    p.add_argument('--shots')
    p.add_argument('--picture')
    ARGS, rest = p.parse_known_args()
    ARGS.dds = os.path.abspath(ARGS.dds)
    missing = chromium.missing()
    if missing:
        if os.environ.get('CI') == 'true':
            print(f'browser_test: {", ".join(missing)} missing, and CI=true', file=sys.stderr)
            return 1
        print(f'*** browser_test: {", ".join(missing)} missing: the page is NOT tested in a browser '
              f'(tools/setup installs them) ***', file=sys.stderr)
        return SKIP
    if ARGS.picture:
        once_more_after_a_crash(make_picture, lambda: None)(ARGS.dds, ARGS.picture)
        return 0
    prog = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    return 0 if prog.result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
