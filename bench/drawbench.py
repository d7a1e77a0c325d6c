#!/usr/bin/python3
"""How the page draws a table of 32768 points: its own canvas code (panel/www/plot.js, one
stroke per pixel column from the lowest to the highest point in it) beside Chart.js 3.9
(Debian's libjs-chart.js: a line chart, no animation, no parsing, with and without its
min-max decimation), in pairs, in headless Chromium. Printed: each one's median time to draw
and the median of the pair-by-pair ratios; and, for clarity, how many of the table's
extremes each drawing keeps: for every pixel column, whether the drawn trace reaches the
highest and the lowest code that falls in it. Screenshots of the three go to OUT.

Usage: drawbench.py PAGE_DIR TABLE OUT_DIR [PAIRS]
"""
import json
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'panel'))
import chromium  # noqa: E402

CHART = '/usr/share/javascript/chart.js/chart.min.js'

PAGE = '''<!doctype html><html><head><meta charset="utf-8">
<style>:root{--fg:#1b1b1b;--plot-bg:#fff;--grid:#c8c8c8;--trace:#1f4e9c;--guide:#888}
body{margin:0;background:#fff} canvas{width:900px;height:260px;display:block}</style>
<script src="chart.min.js"></script></head><body>
<canvas id="own"></canvas><canvas id="chart" width="900" height="260"></canvas>
<canvas id="decimated" width="900" height="260"></canvas>
<script type="module">
import * as plot from './plot.js';
const codes = await (await fetch('table.json')).json();
const charts = {};
function make(id, decimate) {
  if (charts[id]) charts[id].destroy();
  charts[id] = new Chart(document.getElementById(id), {
    type: 'line',
    data: {datasets: [{data: codes.map((y, x) => ({x, y})), borderColor: '#1f4e9c', borderWidth: 1.5, pointRadius: 0}]},
    options: {animation: false, parsing: false, normalized: true, responsive: false, events: [],
      plugins: {legend: {display: false}, tooltip: {enabled: false},
                decimation: {enabled: decimate, algorithm: 'min-max'}},
      scales: {x: {type: 'linear', min: 0, max: 32767}, y: {min: -6, max: 261}}}});
}
// Each draws the table anew, as the page does when a formula changes.
window.drawOwn = () => { const t = performance.now(); plot.drawTable(document.getElementById('own'), codes); return performance.now() - t; };
window.drawChart = (decimate) => { const t = performance.now(); make(decimate ? 'decimated' : 'chart', decimate); return performance.now() - t; };
// Which columns' extremes a drawing shows: for every pixel column of the plot, whether a
// trace pixel lies within a pixel of where the highest and the lowest code of the column fall.
window.extremes = (id, left, right, top, bottom) => {
  const c = document.getElementById(id), g = c.getContext('2d');
  const d = g.getImageData(0, 0, c.width, c.height).data;
  const X = (x) => left + x / 32767 * (right - left), Y = (y) => top + (1 - (y + 6) / 267) * (bottom - top);
  const lo = new Map(), hi = new Map();
  codes.forEach((v, i) => { const k = Math.round(X(i)); lo.set(k, Math.min(lo.get(k) ?? 999, v)); hi.set(k, Math.max(hi.get(k) ?? -1, v)); });
  const ink = (x, y) => { for (let dy = -1; dy <= 1; dy++) { const at = ((Math.round(y) + dy) * c.width + x) * 4; if (d[at + 2] > 100 && d[at] < 120 && d[at + 1] < 140) return true; } return false; };
  let kept = 0, all = 0;
  for (const [k, v] of hi) { all += 2; kept += ink(k, Y(v)) + ink(k, Y(lo.get(k))); }
  return [kept, all];
};
window.chartArea = (id) => { const a = charts[id].chartArea; return [a.left, a.right, a.top, a.bottom]; };
document.body.dataset.ready = 'true';
</script></body></html>'''


def main():
    page_dir, table, out = sys.argv[1], sys.argv[2], sys.argv[3]
    pairs = int(sys.argv[4]) if len(sys.argv) > 4 else 11
    if not os.path.exists(CHART):
        print('drawbench: libjs-chart.js is not installed: no comparison')
        return 0
    if chromium.missing():
        print(f'drawbench: {", ".join(chromium.missing())} not installed: no comparison')
        return 0
    work = tempfile.mkdtemp(prefix='drawbench-')
    shutil.copy(os.path.join(page_dir, 'plot.js'), work)
    shutil.copy(CHART, work)
    with open(table, 'rb') as f:
        codes = list(f.read(32768))
    with open(os.path.join(work, 'table.json'), 'w') as f:
        json.dump(codes, f)
    with open(os.path.join(work, 'index.html'), 'w') as f:
        f.write(PAGE)

    server, address = chromium.static_server(work)
    d = chromium.browser(920, 820, log=True)
    try:
        d.get(address + '/index.html')
        import time
        end = time.monotonic() + 30
        while d.execute_script('return document.body.dataset.ready') != 'true':
            if time.monotonic() > end:
                raise RuntimeError(f'the drawing page did not start: {d.get_log("browser")}')
            time.sleep(0.05)
        own, chart, dec = [], [], []
        for _ in range(pairs):
            own.append(d.execute_script('return drawOwn()'))
            chart.append(d.execute_script('return drawChart(false)'))
            own.append(d.execute_script('return drawOwn()'))
            dec.append(d.execute_script('return drawChart(true)'))
        own_a, own_b = own[0::2], own[1::2]
        for name, theirs, ours in [('Chart.js line', chart, own_a), ('Chart.js with min-max decimation', dec, own_b)]:
            r = sorted(a / b for a, b in zip(ours, theirs))
            print(f'32768 points: own canvas code median {statistics.median(ours):.1f} ms; {name} median '
                  f'{statistics.median(theirs):.1f} ms; own / Chart.js, pair by pair: median {statistics.median(r):.2f} '
                  f'({r[0]:.2f} to {r[-1]:.2f} over {pairs} pairs)')
        # The own frame: 56 px left, 22 right, 10 top, 40 below, in a 900 x 260 canvas.
        for name, id_, area in [('own canvas code', 'own', [56, 900 - 22, 10, 260 - 40]),
                                ('Chart.js line', 'chart', None), ('Chart.js decimated', 'decimated', None)]:
            area = area or d.execute_script('return chartArea(arguments[0])', id_)
            kept, all_ = d.execute_script('return extremes(arguments[0], ...arguments[1])', id_, area)
            print(f'  {name}: {kept} of the {all_} column extremes drawn where they lie ({100 * kept / all_:.1f} %)')
        os.makedirs(out, exist_ok=True)
        d.save_screenshot(os.path.join(out, 'drawbench.png'))
        print(f'the three drawings, own, Chart.js, Chart.js decimated: {os.path.join(out, "drawbench.png")}')
    finally:
        d.quit()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
