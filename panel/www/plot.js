// Drawing on a canvas: axes with round ticks, and traces drawn one pixel column at a time
// (the lowest and highest point that falls in each column), so 32768 points take 32768
// steps and every extreme shows, however many points share a column.

const theme = () => {
  const s = getComputedStyle(document.documentElement);
  const v = (name) => s.getPropertyValue(name).trim();
  return {
    fg: v('--fg'), bg: v('--plot-bg'), grid: v('--grid'), trace: v('--trace'), mark: v('--mark'),
    spur: v('--spur'), guide: v('--guide'), hold: v('--hold'), font: '12px system-ui, sans-serif',
  };
};

// A canvas sized to its box in device pixels; the context draws in CSS pixels.
function prepare(canvas) {
  const ratio = window.devicePixelRatio || 1;
  const w = Math.max(200, Math.round(canvas.clientWidth || 600));
  const h = Math.max(120, Math.round(canvas.clientHeight || 240));
  if (canvas.width !== Math.round(w * ratio) || canvas.height !== Math.round(h * ratio)) {
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
  }
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  const t = theme();
  ctx.fillStyle = t.bg;
  ctx.fillRect(0, 0, w, h);
  return { ctx, w, h, t };
}

// Round ticks over lo..hi: about count of them at 1, 2 or 5 times a power of ten.
export function ticks(lo, hi, count = 6) {
  if (!(hi > lo)) return [lo];
  const raw = (hi - lo) / count;
  const p = Math.pow(10, Math.floor(Math.log10(raw)));
  const step = [1, 2, 5, 10].map((m) => m * p).find((s) => s >= raw) || 10 * p;
  const out = [];
  for (let v = Math.ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) out.push(Math.abs(v) < step * 1e-9 ? 0 : v);
  return out;
}

const label = (v) => {
  const a = Math.abs(v);
  if (a >= 1e6 && v % 1e5 === 0) return `${v / 1e6}M`;
  if (a >= 1e4 && v % 1000 === 0) return `${v / 1e3}k`;
  if (Number.isInteger(v) && a < 1e6) return `${v}`;
  return `${+v.toPrecision(4)}`;
};

// A frame with its axes: x over xlo..xhi, y over ylo..yhi; returns the mapping.
function frame(g, o) {
  const { ctx, w, h, t } = g;
  const left = 56, right = 22, top = 10, bottom = 40;
  const pw = w - left - right, ph = h - top - bottom;
  const xlog = !!o.xlog;
  const fx = xlog ? (v) => Math.log10(Math.max(v, o.xlo)) : (v) => v;
  const x0 = fx(o.xlo), x1 = fx(o.xhi);
  const X = (v) => left + ((fx(v) - x0) / (x1 - x0)) * pw;
  const Y = (v) => top + (1 - (v - o.ylo) / (o.yhi - o.ylo)) * ph;
  ctx.font = t.font;
  ctx.strokeStyle = t.grid;
  ctx.fillStyle = t.fg;
  ctx.lineWidth = 1;
  const xt = o.xticks || (xlog ? decades(o.xlo, o.xhi) : ticks(o.xlo, o.xhi, Math.max(3, Math.floor(pw / 90))));
  const yt = o.yticks || ticks(o.ylo, o.yhi, Math.max(3, Math.floor(ph / 40)));
  ctx.textAlign = 'center';
  ctx.textBaseline = 'top';
  for (const v of xt) {
    const x = Math.round(X(v)) + 0.5;
    ctx.setLineDash([2, 3]);
    ctx.beginPath(); ctx.moveTo(x, top); ctx.lineTo(x, top + ph); ctx.stroke();
    ctx.setLineDash([]);
    ctx.fillText(label(v), x, top + ph + 4);
  }
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  for (const v of yt) {
    const y = Math.round(Y(v)) + 0.5;
    ctx.setLineDash([2, 3]);
    ctx.beginPath(); ctx.moveTo(left, y); ctx.lineTo(left + pw, y); ctx.stroke();
    ctx.setLineDash([]);
    ctx.fillText(label(v), left - 5, y);
  }
  ctx.strokeStyle = t.fg;
  ctx.strokeRect(left + 0.5, top + 0.5, pw, ph);
  ctx.textAlign = 'center';
  ctx.textBaseline = 'bottom';
  if (o.xlabel) ctx.fillText(o.xlabel, left + pw / 2, h - 2);
  ctx.save();
  ctx.translate(12, top + ph / 2);
  ctx.rotate(-Math.PI / 2);
  ctx.textBaseline = 'middle';
  if (o.ylabel) ctx.fillText(o.ylabel, 0, 0);
  ctx.restore();
  return { X, Y, left, top, pw, ph };
}

function decades(lo, hi) {
  const out = [];
  for (let p = Math.pow(10, Math.ceil(Math.log10(lo))); p <= hi; p *= 10) out.push(p);
  return out;
}

// The trace through n points (x(i), y(i)), x rising: one vertical stroke per pixel column
// from its lowest to its highest point, joined to the next column's.
function columns(ctx, m, n, x, y) {
  ctx.lineCap = 'square';  // a column's stroke reaches its extremes whole, not half a pixel short
  ctx.beginPath();
  let col = null, lo = 0, hi = 0, first = 0, last = 0, started = false;
  const flush = () => {
    if (col === null) return;
    const yf = m.Y(first), yl = m.Y(last);
    if (!started) { ctx.moveTo(col, yf); started = true; } else ctx.lineTo(col, yf);
    ctx.moveTo(col, m.Y(lo)); ctx.lineTo(col, m.Y(hi));
    ctx.moveTo(col, yl);
  };
  for (let i = 0; i < n; i++) {
    const xi = x(i), yi = y(i);
    if (yi === null || yi === undefined || !isFinite(yi)) continue;
    const c = Math.round(m.X(xi)) + 0.5;  // a pixel's centre: a stroke there is crisp
    if (c !== col) {
      flush();
      col = c; lo = hi = first = last = yi;
    } else {
      lo = Math.min(lo, yi); hi = Math.max(hi, yi); last = yi;
    }
  }
  flush();
  ctx.stroke();
}

// One cycle of a table: code against index, mid-scale marked.
export function drawTable(canvas, codes) {
  const g = prepare(canvas);
  const m = frame(g, { xlo: 0, xhi: 32767, ylo: -6, yhi: 261, xticks: [0, 8192, 16384, 24576, 32767],
                       yticks: [0, 64, 128, 192, 255], xlabel: 'index', ylabel: 'DAC code' });
  const { ctx, t } = g;
  ctx.strokeStyle = t.guide; ctx.setLineDash([5, 4]);
  ctx.beginPath(); ctx.moveTo(m.left, m.Y(128)); ctx.lineTo(m.left + m.pw, m.Y(128)); ctx.stroke();
  ctx.setLineDash([]);
  ctx.save(); ctx.beginPath(); ctx.rect(m.left, m.top, m.pw, m.ph); ctx.clip();
  ctx.strokeStyle = t.trace; ctx.lineWidth = 1.5;
  columns(ctx, m, codes.length, (i) => i, (i) => codes[i]);
  ctx.restore();
}

// The table's harmonics 1..N: the level of each (dBFS), on a log axis of the harmonic.
export function drawHarmonics(canvas, levels) {
  const g = prepare(canvas);
  const finite = levels.filter((v) => v !== null && isFinite(v));
  const low = finite.length ? Math.min(...finite.slice(0, 4096)) : -120;
  const floor = Math.max(-200, Math.floor(Math.min(-60, low) / 20) * 20);
  const m = frame(g, { xlo: 1, xhi: levels.length, ylo: floor, yhi: 10, xlog: true, xlabel: 'harmonic', ylabel: 'dBFS' });
  const { ctx, t } = g;
  ctx.save(); ctx.beginPath(); ctx.rect(m.left, m.top, m.pw, m.ph); ctx.clip();
  ctx.strokeStyle = t.trace; ctx.lineWidth = 1;
  // A stem per column from the floor to its strongest harmonic.
  const best = new Map();
  levels.forEach((v, i) => {
    if (v === null || !isFinite(v) || v < floor) return;
    const c = Math.round(m.X(i + 1));
    if (!best.has(c) || best.get(c) < v) best.set(c, v);
  });
  ctx.beginPath();
  for (const [c, v] of best) { ctx.moveTo(c + 0.5, m.Y(floor)); ctx.lineTo(c + 0.5, m.Y(v)); }
  ctx.stroke();
  ctx.restore();
}

// A series of the server's pictures ({x: [], y: []}): the scope view (steps, as the DAC
// holds each code), or a spectrum (a line), with its marks.
export function drawScope(canvas, s, bits) {
  const g = prepare(canvas);
  const xs = s.x, ys = s.y, n = xs.length;
  const eight = bits === 8;
  const m = frame(g, { xlo: 0, xhi: n ? xs[n - 1] + (n > 1 ? xs[1] - xs[0] : 1) : 1,
                       ylo: eight ? -6 : -32768, yhi: eight ? 261 : 32767,
                       yticks: eight ? [0, 64, 128, 192, 255] : [-32768, -16384, 0, 16384, 32767],
                       xlabel: 'time (ms)', ylabel: 'code' });
  const { ctx, t } = g;
  ctx.save(); ctx.beginPath(); ctx.rect(m.left, m.top, m.pw, m.ph); ctx.clip();
  ctx.strokeStyle = t.trace; ctx.lineWidth = 1.5;
  ctx.beginPath();
  for (let i = 0; i < n; i++) {
    const x = m.X(xs[i]), y = m.Y(ys[i]);
    if (i === 0) ctx.moveTo(x, y); else { ctx.lineTo(x, m.Y(ys[i - 1])); ctx.lineTo(x, y); }
  }
  if (n) ctx.lineTo(m.X(xs[n - 1] + (n > 1 ? xs[1] - xs[0] : 1)), m.Y(ys[n - 1]));
  ctx.stroke();
  ctx.restore();
}

export function drawSpectrum(canvas, series, floor, top) {
  const g = prepare(canvas);
  const s = series.spectrum;
  const m = frame(g, { xlo: 0, xhi: top, ylo: floor, yhi: 10, xlabel: 'frequency (Hz)', ylabel: 'dBFS' });
  const { ctx, t } = g;
  ctx.save(); ctx.beginPath(); ctx.rect(m.left, m.top, m.pw, m.ph); ctx.clip();
  if (series.hold) {
    ctx.strokeStyle = t.hold; ctx.setLineDash([6, 4]); ctx.lineWidth = 1.5;
    columns(ctx, m, series.hold.x.length, (i) => series.hold.x[i], (i) => series.hold.y[i]);
    ctx.setLineDash([]);
  }
  ctx.strokeStyle = t.trace; ctx.lineWidth = 1;
  columns(ctx, m, s.x.length, (i) => s.x[i], (i) => s.y[i]);
  const dot = (p, colour, r, filled) => {
    if (!p || !p.x.length) return;
    ctx.beginPath(); ctx.arc(m.X(p.x[0]), m.Y(p.y[0]), r, 0, 2 * Math.PI);
    ctx.lineWidth = 2;
    if (filled) { ctx.fillStyle = colour; ctx.fill(); } else { ctx.strokeStyle = colour; ctx.stroke(); }
  };
  dot(series.fundamental, t.mark, 4, true);
  dot(series.spur, t.spur, 6);
  ctx.restore();
}

// The spectrogram's grid (levels in dBFS, column-major, row 0 at 0 Hz) as the tabscope
// picture colours it, from -120 dBFS (black) to 0 (white).
const PALETTE = ['#000000', '#1f1f7a', '#1f4e9c', '#2a9d8f', '#e9c46a', '#f4a261', '#ffffff'].map((h) => [
  parseInt(h.slice(1, 3), 16), parseInt(h.slice(3, 5), 16), parseInt(h.slice(5, 7), 16)]);
const FLOOR_DBFS = -120;

function colour(db) {
  const u = Math.min(1, Math.max(0, (db - FLOOR_DBFS) / -FLOOR_DBFS)) * (PALETTE.length - 1);
  const i = Math.min(PALETTE.length - 2, Math.floor(u)), f = u - i;
  return PALETTE[i].map((c, k) => Math.round(c + (PALETTE[i + 1][k] - c) * f));
}

export function drawSpectrogram(canvas, sg) {
  const g = prepare(canvas);
  const half = sg.rate_hz / 2;
  const m = frame(g, { xlo: 0, xhi: sg.duration_s, ylo: 0, yhi: half * 1.06, xlabel: 'time (s)', ylabel: 'frequency (Hz)' });
  const { ctx, t } = g;
  if (sg.columns && sg.rows) {
    const img = new ImageData(sg.columns, sg.rows);
    for (let c = 0; c < sg.columns; c++)
      for (let r = 0; r < sg.rows; r++) {
        const v = sg.image[c * sg.rows + r];
        const [R, G, B] = colour(v === null ? FLOOR_DBFS : v);
        const at = ((sg.rows - 1 - r) * sg.columns + c) * 4;
        img.data[at] = R; img.data[at + 1] = G; img.data[at + 2] = B; img.data[at + 3] = 255;
      }
    const off = document.createElement('canvas');
    off.width = sg.columns; off.height = sg.rows;
    off.getContext('2d').putImageData(img, 0, 0);
    const x0 = m.X(sg.first_s - sg.column_s / 2), x1 = m.X(sg.first_s - sg.column_s / 2 + sg.columns * sg.column_s);
    const y0 = m.Y(sg.rows * sg.row_hz), y1 = m.Y(0);
    ctx.save(); ctx.beginPath(); ctx.rect(m.left, m.top, m.pw, m.ph); ctx.clip();
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(off, x0, y0, x1 - x0, y1 - y0);
    ctx.restore();
  }
  ctx.strokeStyle = t.mark; ctx.setLineDash([5, 4]); ctx.lineWidth = 1.5;
  ctx.beginPath(); ctx.moveTo(m.left, m.Y(half)); ctx.lineTo(m.left + m.pw, m.Y(half)); ctx.stroke();
  ctx.setLineDash([]);
}

// The frequency track: each frame's strongest component, against time.
export function drawTrack(canvas, track, rate) {
  const g = prepare(canvas);
  const pts = track.track.filter((p) => p.frequency_hz !== null);
  const duration = track.samples / track.sample_rate_hz;
  const m = frame(g, { xlo: 0, xhi: duration, ylo: 0, yhi: rate / 2, xlabel: 'time (s)', ylabel: 'frequency (Hz)' });
  const { ctx, t } = g;
  ctx.save(); ctx.beginPath(); ctx.rect(m.left, m.top, m.pw, m.ph); ctx.clip();
  ctx.strokeStyle = t.trace; ctx.lineWidth = 1.5;
  columns(ctx, m, pts.length, (i) => pts[i].time_s, (i) => pts[i].frequency_hz);
  ctx.restore();
}
