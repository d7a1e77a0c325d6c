"""Debian's Chromium, headless, driven through chromedriver by Selenium 4: the one way the
panel's browser tests and benchmarks start it. As root Chromium's sandbox refuses to run, so
it runs without one then."""
import os

CHROMIUM, DRIVER = '/usr/bin/chromium', '/usr/bin/chromedriver'


def missing():
    """What of Chromium, chromedriver and Selenium is not installed."""
    gone = [p for p in (CHROMIUM, DRIVER) if not os.access(p, os.X_OK)]
    try:
        import selenium  # noqa: F401
    except ImportError:
        gone.append('python3-selenium')
    return gone


def browser(width=1280, height=2000, log=False):
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    o = Options()
    o.binary_location = CHROMIUM
    for a in ['--headless=new', f'--window-size={width},{height}', '--disable-gpu', '--no-first-run',
              '--disable-extensions', '--hide-scrollbars', '--force-device-scale-factor=1']:
        o.add_argument(a)
    if os.geteuid() == 0:
        o.add_argument('--no-sandbox')
    if log:
        o.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    return webdriver.Chrome(service=Service(DRIVER), options=o)
