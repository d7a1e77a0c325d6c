"""Debian's Chromium, headless, driven through chromedriver by Selenium 4: the one way the
panel's browser tests and benchmarks start it. As root Chromium's sandbox refuses to run, so
it runs without one then.

On a busy machine (several test runs at once, the memory nearly all taken) a start can fail
and a renderer can be killed ("tab crashed"): each browser has a profile of its own (never a
shared one, locked by another run), keeps its shared memory in the temporary folder rather
than /dev/shm, draws without a GPU process, and a failed start is tried once more.
crashed() tells such a loss from a fault of the page, for a caller that starts again."""
import os
import shutil
import sys
import tempfile
import time

CHROMIUM, DRIVER = '/usr/bin/chromium', '/usr/bin/chromedriver'


def missing():
    """What of Chromium, chromedriver and Selenium is not installed."""
    gone = [p for p in (CHROMIUM, DRIVER) if not os.access(p, os.X_OK)]
    try:
        import selenium  # noqa: F401
    except ImportError:
        gone.append('python3-selenium')
    return gone


def crashed(error):
    """Whether error says the browser lost its page or itself (not that the page went wrong)."""
    from selenium.common.exceptions import WebDriverException
    text = str(error).lower()
    return isinstance(error, WebDriverException) and any(
        s in text for s in ('tab crashed', 'page crash', 'chrome not reachable', 'invalid session id',
                            'session deleted', 'disconnected', 'target window already closed'))


def _start(width, height, log, profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    o = Options()
    o.binary_location = CHROMIUM
    for a in ['--headless=new', f'--window-size={width},{height}', f'--user-data-dir={profile}',
              '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run', '--no-default-browser-check',
              '--disable-extensions', '--disable-background-networking', '--disable-component-update',
              '--hide-scrollbars', '--force-device-scale-factor=1']:
        o.add_argument(a)
    if os.geteuid() == 0:
        o.add_argument('--no-sandbox')
    if log:
        o.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    return webdriver.Chrome(service=Service(DRIVER), options=o)


def browser(width=1280, height=2000, log=False):
    """A new headless Chromium; its quit() also removes its profile."""
    for attempt in (1, 2):
        profile = tempfile.mkdtemp(prefix='dds-chromium-')
        try:
            driver = _start(width, height, log, profile)
            break
        except Exception as e:
            shutil.rmtree(profile, ignore_errors=True)
            if attempt == 2:
                raise
            print(f'*** chromium: the browser did not start ({(str(e).strip().splitlines() or [type(e).__name__])[0]}): '
                  'once more ***', file=sys.stderr)
            time.sleep(2)
    quit_driver = driver.quit

    def quit():
        try:
            quit_driver()
        except Exception:  # a browser that is gone already
            pass
        finally:
            shutil.rmtree(profile, ignore_errors=True)
    driver.quit = quit
    return driver


def static_server(folder):
    """folder's files from a plain static server (Python's http.server) on a free loopback
    port, quiet, in a thread of its own: the peer the page's benchmarks load beside the panel.
    The server (shutdown() ends it) and its address, http://127.0.0.1:PORT."""
    import http.server
    import threading

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=folder, **k)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Quiet)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f'http://127.0.0.1:{server.server_address[1]}'
