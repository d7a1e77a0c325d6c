#!/usr/bin/python3
"""dds panel's page, its first load in headless Chromium, in pairs: the panel's page (from a
fresh tab with the cache off, to the moment it has drawn its first answers, the table and
the plan) beside the same files served by a plain static server (Python's http.server), to
their load event. Printed: each one's median, and the median of the pair-by-pair ratios with
their range. Goal: the panel's page ready within 1 s.

Usage: pagebench.py DDS PAIRS
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'panel'))
import chromium  # noqa: E402
import time


def main():
    dds, pairs = os.path.abspath(sys.argv[1]), int(sys.argv[2])
    if chromium.missing():
        print(f'pagebench: {", ".join(chromium.missing())} not installed: no figure for the page')
        return 0
    work = tempfile.mkdtemp(prefix='pagebench-')
    page_dir = os.path.join(os.path.dirname(dds), '..', 'share', 'dds', 'panel')
    panel = subprocess.Popen([dds, 'panel', '--http', '0', '--folder', work], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    url = panel.stdout.readline().strip()

    static, address = chromium.static_server(page_dir)
    static_url = address + '/index.html'

    d = chromium.browser(1280, 1600, log=True)
    d.execute_cdp_cmd('Network.setCacheDisabled', {'cacheDisabled': True})

    def load(address, ready):
        d.get('about:blank')
        start = time.monotonic()
        d.get(address)
        if ready:
            while d.execute_script('return document.body.dataset.ready') != 'true':
                if time.monotonic() - start > 30:
                    raise RuntimeError('the page was not ready within 30 s')
                time.sleep(0.005)
            # From the navigation's start, as the browser counts it.
            return d.execute_script('return performance.now()') / 1000
        return d.execute_script("return performance.getEntriesByType('navigation')[0].loadEventEnd") / 1000

    try:
        load(url, True)  # the first makes the tables the page asks for
        ours, theirs = [], []
        for _ in range(pairs):
            ours.append(load(url, True))
            theirs.append(load(static_url, False))
        ratios = sorted(a / b for a, b in zip(ours, theirs))
        print(f'dds panel page, first load to its first answers drawn (Chromium, headless, cache off): '
              f'median {statistics.median(ours) * 1000:.0f} ms (goal < 1000 ms); the same files from a static '
              f'server, to their load event: median {statistics.median(theirs) * 1000:.0f} ms; panel / static, '
              f'pair by pair: median {statistics.median(ratios):.2f} ({ratios[0]:.2f} to {ratios[-1]:.2f} over '
              f'{pairs} pairs)')
    finally:
        d.quit()
        static.shutdown()
        panel.send_signal(signal.SIGTERM)
        panel.wait()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
