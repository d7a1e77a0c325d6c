// The page: every control turns into a request to the panel's JSON API (docs/panel.md),
// and every answer into drawings and text. Nothing here computes a figure: the server's
// numbers are dds's.
import * as plot from './plot.js';

const $ = (id) => document.getElementById(id);
const token = document.querySelector('meta[name="dds-token"]').content;
const page = crypto.randomUUID ? crypto.randomUUID() : `${Date.now()}-${Math.random()}`.replace('.', '');
// The token has done its work in the address; the cookie and this page carry it from here.
if (location.search) history.replaceState(null, '', '/');

const state = { info: null, source: null, live: false, liveKind: '', poll: 0, wav: null, audio: null };
const redraw = new Map();  // canvas id: how to draw it again (a new size, a new theme)

function draw(id, fn) {
  redraw.set(id, fn);
  fn();
}

async function call(path, body, raw) {
  const headers = { 'X-DDS-Token': token, 'X-DDS-Page': page };
  const init = { method: 'GET', headers };
  if (body !== undefined) {
    init.method = 'POST';
    headers['Content-Type'] = raw ? 'application/octet-stream' : 'application/json';
    init.body = raw ? body : JSON.stringify(body);
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch (e) {
    return { ok: false, status: 0, data: { error: `dds panel: no answer from the panel (${e.message}); is it still running?` } };
  }
  let data;
  try {
    data = await res.json();
  } catch {
    data = { error: `HTTP ${res.status}` };
  }
  return { ok: res.ok, status: res.status, data };
}

// ---- messages beside their fields

const FIELD_OUTPUTS = {
  formula: 'formula-error', options: 'options-error', points: 'source-error', wav: 'source-error',
  table: 'source-error', frequency: 'frequency-error', clock: 'clock-error', seconds: 'duration-error',
  edges: 'duration-error', images: 'images-error',
};

function clearErrors(ids) {
  for (const id of ids) $(id).textContent = '';
}

// Shows an answer's error beside its field, or in the section's message line.
function showError(data, fallback) {
  let id = FIELD_OUTPUTS[data.field] || fallback;
  if (data.field === 'table' && $('table').value === 'formula') id = 'formula-error';
  const el = $(id);
  el.textContent = data.error || 'failed';
  if (el.classList.contains('message')) el.classList.add('failed');
  return el;
}

function say(id, text, failed = false) {
  const el = $(id);
  el.textContent = text;
  el.classList.toggle('failed', failed);
}

// ---- numbers as dds prints them

// v to d decimals as printf rounds it: a value exactly halfway goes to the even digit, where
// toFixed takes the larger (dds measure prints a DC of 123.8125 as 123.812, toFixed 123.813).
function toFixedEven(v, d) {
  const x = Number(v);
  const away = x.toFixed(d);
  if (!Number.isFinite(x) || Math.abs(x) >= 1e21) return away;
  const exact = Math.abs(x).toFixed(100);  // every digit of a double of this size
  const cut = exact.indexOf('.') + 1 + d;
  if (!/^50*$/.test(exact.slice(cut))) return away;
  const kept = exact.slice(0, d ? cut : cut - 1);
  return Number(kept[kept.length - 1]) % 2 ? away : (x < 0 ? '-' : '') + kept;
}
const fixed = (v, d) => (v === null || v === undefined ? null : toFixedEven(v, d));
const signed = (v, d) => (v >= 0 ? '+' : '') + toFixedEven(v, d);
const hz = (v) => `${+toFixedEven(v, 3)} Hz`;

function entry(dl, name, text, key) {
  const div = document.createElement('div');
  const dt = document.createElement('dt');
  const dd = document.createElement('dd');
  dt.textContent = name;
  dd.textContent = text;
  if (key) dd.dataset.figure = key;
  div.append(dt, dd);
  dl.append(div);
}

// The figures of tabscope measure --json, each with its name, as its text report rounds them.
const FIGURES = [
  ['Frequency', 'frequency_hz', 3, 'Hz'], ['Level', 'level_dbfs', 2, 'dBFS'], ['SINAD', 'sinad_db', 2, 'dB'],
  ['SNR', 'snr_db', 2, 'dB'], ['THD', 'thd_db', 2, 'dB'], ['SFDR', 'sfdr_db', 2, 'dB'],
  ['Largest spur', 'sfdr_frequency_hz', 3, 'Hz'], ['ENOB', 'enob', 2, 'bits'], ['DC', 'dc', 3, 'codes'],
  ['RMS', 'rms', 3, 'codes'],
];

function showFigures(dl, f) {
  dl.replaceChildren();
  if (!f) return;
  entry(dl, 'Content', f.content === 'tone' ? (f.tone ? 'a tone' : 'a tone, not measured') : f.content === 'noise' ? 'noise' : 'DC only');
  for (const [name, key, digits, unit] of FIGURES) {
    const v = f[key];
    const why = f.why_null && f.why_null[key];
    if (v === null || v === undefined) {
      if (why || key in f) entry(dl, name, `none${why ? ` (${why})` : ''}`, key);
      continue;
    }
    entry(dl, name, `${fixed(v, digits)} ${unit}`, key);
  }
  entry(dl, 'Method', `${f.method}, ${f.window === 'none' ? 'no window' : `${f.window} window`}`, 'method');
  entry(dl, 'Samples', `${f.samples_used} of ${f.samples}`, 'samples_used');
}

function showHarmonics(table, f) {
  const body = table.tBodies[0];
  body.replaceChildren();
  if (!f || !f.harmonics) return;
  for (const h of f.harmonics) {
    const tr = body.insertRow();
    tr.insertCell().textContent = `${h.order}`;
    tr.insertCell().textContent = h.frequency_hz === null ? '—' : hz(h.frequency_hz);
    const level = tr.insertCell();
    level.textContent = h.dbc === null ? (h.why || 'none') : `${fixed(h.dbc, 2)} dBc`;
    level.dataset.figure = `harmonic_${h.order}`;
  }
}

function setDownload(id, href) {
  const a = $(id);
  if (href) {
    a.href = href;
    a.removeAttribute('aria-disabled');
  } else {
    a.href = '#';
    a.setAttribute('aria-disabled', 'true');
  }
}

// ---- the table

function tableSource() {
  const v = $('table').value;
  const opts = { scale: $('scale').checked, bits: $('bits').value.trim(), band: $('band').value.trim() };
  if (v.startsWith('gen:')) return { kind: 'generator', name: v.slice(4) };
  if (v.startsWith('file:')) return { kind: 'file', name: v.slice(5) };
  if (v === 'formula') return { kind: 'formula', formula: $('formula').value, ...opts };
  const upload = state.source && state.source.upload;
  if (v === 'points') return { kind: 'points', upload, ...opts };
  return { kind: 'wav', upload, start: $('wav-start').value.trim(), length: $('wav-length').value.trim(), ...opts };
}

function showSourceFields() {
  const v = $('table').value;
  const made = v === 'formula' || v === 'points' || v === 'wav';
  $('formula-field').hidden = v !== 'formula';
  $('source-field').hidden = v !== 'points' && v !== 'wav';
  $('start-field').hidden = $('length-field').hidden = v !== 'wav';
  $('options').hidden = !made;
}

let previewSeq = 0;
async function preview() {
  const seq = ++previewSeq;
  const src = tableSource();
  if ((src.kind === 'points' || src.kind === 'wav') && !src.upload) {
    $('source-error').textContent = 'choose a file';
    return;
  }
  const r = await call('/api/table', { table: src });
  if (seq !== previewSeq) return;  // a newer one is on its way
  clearErrors(['formula-error', 'options-error', 'source-error']);
  if (!r.ok) {
    showError(r.data, src.kind === 'formula' ? 'formula-error' : 'source-error');
    return;
  }
  const t = r.data;
  $('cycle').codes = t.codes;  // what it shows, for a script (or a test) to read back
  draw('cycle', () => plot.drawTable($('cycle'), t.codes));
  draw('harmonics', () => plot.drawHarmonics($('harmonics'), t.harmonics));
  $('cycle').dataset.drawn = String(seq);
  $('cycle').setAttribute('aria-label', `One cycle of ${t.name}: code against index`);
  showFigures($('table-figures'), t.figures);
  const notes = $('table-notes');
  notes.replaceChildren(...t.notes.map((n) => Object.assign(document.createElement('li'), { textContent: n })));
}

// ---- the plan

let planSeq = 0;
async function updatePlan() {
  const seq = ++planSeq;
  const body = { frequency: $('frequency').value.trim(), clock: $('clock').value.trim(), whole: $('whole').checked };
  const src = tableSource();
  if (!((src.kind === 'points' || src.kind === 'wav') && !src.upload)) body.table = src;
  const r = await call('/api/plan', body);
  if (seq !== planSeq) return;
  clearErrors(['frequency-error', 'clock-error']);
  const dl = $('plan');
  dl.replaceChildren();
  $('landings').tBodies[0].replaceChildren();
  $('strongest').tBodies[0].replaceChildren();
  if (!r.ok) {
    showError(r.data, 'frequency-error');
    return false;
  }
  const p = r.data;
  // When the fine player plays, the whole increment is still shown, named as what it is: the
  // nearest whole one, what TABPLAY would play.
  const fine = p.fine && p.player === 'TABFINE';
  entry(dl, fine ? 'Nearest whole increment' : 'Increment', `${p.increment}`, 'increment');
  entry(dl, fine ? 'Whole increment gives' : 'Frequency it gives', hz(p.frequency_hz), 'frequency_hz');
  entry(dl, fine ? 'Whole increment\'s error' : 'Error', p.exact ? 'exact' : `${signed(p.error_hz, 3)} Hz`, 'error_hz');
  entry(dl, fine ? 'Whole increment\'s error in ppm' : 'Error in ppm', p.exact ? 'exact' : `${signed(p.error_ppm, 1)} ppm`, 'error_ppm');
  entry(dl, 'Player', `${p.player}: ${p.why_player}`, 'player');
  if (fine) {
    entry(dl, 'TABFINE\'s fine increment', `${p.fine.increment} (F ${p.fine.f})`, 'fine_increment');
    entry(dl, 'TABFINE plays', `${toFixedEven(p.fine.frequency_hz, 6)} Hz`, 'plays_hz');
    entry(dl, 'TABFINE\'s error', p.fine.exact ? 'exact' : `${signed(p.fine.error_ppb, 1)} ppb`, 'error_ppb');
  }
  if (p.repeat_samples) entry(dl, 'Repeats after', `${p.repeat_samples} samples (${+toFixedEven(p.repeat_s, 3)} s)`, 'repeat');
  entry(dl, 'Resolution', `${+p.resolution_hz.toPrecision(6)} Hz`, 'resolution_hz');
  if (fine) entry(dl, 'Fine step', `${+(p.fine.step_hz * 1e6).toPrecision(6)} uHz`, 'step_hz');
  entry(dl, 'Highest', hz(p.highest_hz), 'highest_hz');
  if (p.aliases) entry(dl, 'Heard at', hz(p.output_hz), 'output_hz');
  entry(dl, 'Exact clocks nearby', p.exact_clocks.length
    ? p.exact_clocks.map((c) => `${c.clock_hz} Hz (increment ${c.increment})`).join(', ')
    : 'none up to 10 MHz', 'exact_clocks');
  dl.lastChild.classList.add('wide');
  if (p.prediction) {
    if (p.prediction.period !== p.repeat_samples) entry(dl, 'Predicted from', `${p.prediction.period} samples`, 'period');
    for (const h of p.prediction.harmonics) {
      const tr = $('landings').tBodies[0].insertRow();
      tr.insertCell().textContent = `${h.harmonic}`;
      tr.insertCell().textContent = hz(h.frequency_hz) + (h.same_as ? ` (with ${h.same_as})` : '');
      tr.insertCell().textContent = `${fixed(h.level_dbfs, 2)} dBFS`;
    }
    for (const c of p.prediction.strongest) {
      const tr = $('strongest').tBodies[0].insertRow();
      tr.insertCell().textContent = hz(c.frequency_hz);
      tr.insertCell().textContent = `${fixed(c.level_dbfs, 2)} dBFS`;
    }
  } else if (p.prediction_error) {
    entry(dl, 'Prediction', p.prediction_error, 'prediction_error');
  }
  showSpurs(dl, p.truncation);
  return true;
}

// The fine increment's dropped fraction of F: where it repeats, and the spurs it makes
// around the table's components, as dds plan --table prints them.
function showSpurs(dl, t) {
  const table = $('spurs');
  table.tBodies[0].replaceChildren();
  table.hidden = !t;
  if (!t) return;
  let text = 'nothing of F is dropped: no truncation spurs';
  if (t.error_period > 1) {
    text = `repeats every ${t.error_period} samples, at ${toFixedEven(t.error_hz, 6)} Hz; `;
    if (!t.spurs || !t.spurs.length)
      text += `no spur of it stands 10 dB above the record's median bin (${fixed(t.floor_dbfs, 1)} dBFS)`;
    else
      text += `its spurs below${t.hidden ? ` (${t.hidden} more land among the table's own components, as strong, and are not told apart)` : ''}`;
  }
  entry(dl, 'Dropped fraction of F', text, 'truncation');
  dl.lastChild.classList.add('wide');
  for (const s of t.spurs || []) {
    const tr = table.tBodies[0].insertRow();
    tr.insertCell().textContent = `${toFixedEven(s.frequency_hz, 6)} Hz`;
    tr.insertCell().textContent = `${fixed(s.level_dbfs, 2)} dBFS`;
    tr.insertCell().textContent = `${fixed(s.dbc, 2)} dBc`;
    tr.insertCell().textContent = s.expected_dbc === null || s.expected_dbc === undefined ? '—' : `${fixed(s.expected_dbc, 1)} dBc`;
    tr.insertCell().textContent =
      `harmonic ${s.harmonic} ${s.order < 0 ? '-' : '+'} ${Math.abs(s.order)} x ${toFixedEven(t.error_hz, 6)} Hz`;
  }
}

// ---- play, stop, hear

function showRecording(rec, left, right, dl, harmonics) {
  if (rec.spectrogram) {
    draw(left, () => plot.drawSpectrogram($(left), rec.spectrogram));
    draw(right, () => plot.drawTrack($(right), rec.spectrogram.track, rec.rate_hz));
  } else {
    draw(left, () => plot.drawScope($(left), rec.series.scope, rec.bits));
    const top = rec.images > 0 ? rec.images * rec.rate_hz : rec.rate_hz / 2;
    draw(right, () => plot.drawSpectrum($(right), rec.series, rec.floor_dbfs, top));
  }
  $(left).dataset.drawn = rec.name;
  showFigures($(dl), rec.figures);
  if (harmonics) showHarmonics($(harmonics), rec.figures);
}

function playBody() {
  return {
    table: tableSource(), frequency: $('frequency').value.trim(), clock: $('clock').value.trim(),
    seconds: $('duration').value.trim(), images: $('images').value.trim() || '0', output: $('output').value,
    whole: $('whole').checked,
  };
}

async function play() {
  clearErrors(['duration-error', 'images-error', 'frequency-error', 'clock-error']);
  const body = playBody();
  say('play-message', body.output === 'simulated' ? 'Playing on the simulated PC…' : 'Starting…');
  const r = await call('/api/play', body);
  if (!r.ok) {
    showError(r.data, 'play-message');
    if (FIELD_OUTPUTS[r.data.field]) say('play-message', 'Not played: see the message beside its field.', true);
    return;
  }
  const d = r.data;
  if (d.playing) {
    state.live = true;
    say('play-message', `Playing live (${d.output === 'audio' ? state.info.audio : state.info.port}): ${d.what}`);
    pollStatus();
    return;
  }
  showRecording(d.recording, 'scope', 'spectrum', 'play-figures', 'play-harmonics');
  setDownload('download-wav', d.downloads.wav);
  setDownload('download-picture', d.downloads.picture);
  setDownload('download-json', d.downloads.figures);
  state.wav = d.downloads.wav;
  $('hear').disabled = false;
  say('play-message', `Played ${d.what}.`);
}

function pollStatus() {
  clearTimeout(state.poll);
  state.poll = setTimeout(async () => {
    if (!state.live) return;
    const r = await call('/api/status');
    if (r.ok && !r.data.playing) {
      state.live = false;
      const failed = r.data.status !== undefined && r.data.status !== 0 && r.data.status !== 143;
      say('play-message', failed ? r.data.message || `stopped with status ${r.data.status}` : 'Stopped.', failed);
      return;
    }
    pollStatus();
  }, 1000);
}

async function stop() {
  state.live = false;
  if (state.audio) {
    state.audio.close();
    state.audio = null;
  }
  const r = await call('/api/stop', {});
  say('play-message', r.ok ? (r.data.stopped ? 'Stopped.' : 'Nothing was playing.') : r.data.error, !r.ok);
}

// The last recording in the browser, at its own rate: the clock's.
async function hear() {
  if (!state.wav) return;
  const res = await fetch(state.wav);
  const bytes = new DataView(await res.arrayBuffer());
  let at = 12, rate = 0, bits = 8, data = null;
  while (at + 8 <= bytes.byteLength) {
    const id = String.fromCharCode(...[0, 1, 2, 3].map((k) => bytes.getUint8(at + k)));
    const size = bytes.getUint32(at + 4, true);
    if (id === 'fmt ') {
      rate = bytes.getUint32(at + 12, true);
      bits = bytes.getUint16(at + 22, true);
    } else if (id === 'data') {
      data = [at + 8, Math.min(size, bytes.byteLength - at - 8)];
      break;
    }
    at += 8 + size + (size & 1);
  }
  if (!data || !rate) return say('play-message', 'The recording is not a WAV file the page can read.', true);
  if (rate < 3000 || rate > 768000)
    return say('play-message', `A browser plays 3000 to 768000 samples a second; this recording has ${rate}.`, true);
  if (state.audio) state.audio.close();
  const ctx = new AudioContext();
  state.audio = ctx;
  const n = bits === 8 ? data[1] : data[1] >> 1;
  const buffer = ctx.createBuffer(1, n, rate);
  const out = buffer.getChannelData(0);
  for (let i = 0; i < n; i++)
    out[i] = bits === 8 ? (bytes.getUint8(data[0] + i) - 128) / 128 : bytes.getInt16(data[0] + 2 * i, true) / 32768;
  const node = ctx.createBufferSource();
  node.buffer = buffer;
  node.connect(ctx.destination);
  node.onended = () => say('play-message', 'Heard.');
  node.start();
  say('play-message', `Hearing the recording in the browser, at ${rate} Hz.`);
}

// ---- sweep, steps, keyed

function showSweepFields() {
  const m = $('sweep-mode').value;
  $('sweep-fields').hidden = m !== 'sweep';
  $('steps-fields').hidden = m !== 'steps';
  $('keyed-fields').hidden = m !== 'keyed';
}

async function sweep() {
  const mode = $('sweep-mode').value;
  const body = { table: tableSource(), mode, clock: $('clock').value.trim(), output: 'simulated' };
  const length = $('sweep-length').value.trim();
  if (length) body.seconds = length;
  if (mode === 'sweep') {
    Object.assign(body, { from: $('sweep-from').value.trim(), to: $('sweep-to').value.trim(),
      over: $('sweep-over').value.trim(), log: $('sweep-shape').value === 'log', repeat: $('sweep-repeat').value });
  } else if (mode === 'steps') {
    Object.assign(body, { steps: $('steps').value, repeat: $('steps-repeat').value });
  } else {
    Object.assign(body, { low: $('key-low').value.trim(), high: $('key-high').value.trim(), ack: $('key-ack').value.trim() });
  }
  say('sweep-message', 'Playing on the simulated PC…');
  const r = await call('/api/sweep', body);
  if (!r.ok) return say('sweep-message', r.data.error, true);
  const d = r.data;
  const sg = d.recording.spectrogram;
  draw('spectrogram', () => plot.drawSpectrogram($('spectrogram'), sg));
  draw('track', () => plot.drawTrack($('track'), sg.track, d.recording.rate_hz));
  $('spectrogram').dataset.drawn = d.run;
  const body2 = $('track-table').tBodies[0];
  body2.replaceChildren();
  const pts = sg.track.track;
  for (let k = 0; k <= 10 && pts.length; k++) {
    const p = pts[Math.min(pts.length - 1, Math.round((k * (pts.length - 1)) / 10))];
    const tr = body2.insertRow();
    tr.insertCell().textContent = `${toFixedEven(p.time_s, 3)} s`;
    tr.insertCell().textContent = p.frequency_hz === null ? 'no tone' : hz(p.frequency_hz);
    tr.insertCell().textContent = p.level_dbfs === null ? '—' : `${fixed(p.level_dbfs, 2)} dBFS`;
  }
  setDownload('sweep-wav', d.downloads.wav);
  setDownload('sweep-picture', d.downloads.picture);
  setDownload('sweep-track', d.downloads.track);
  say('sweep-message', `Played ${d.what}.`);
}

// ---- measure a file

async function showMeasured(r) {
  if (!r.ok) {
    setDownload('measure-picture', null);
    setDownload('measure-json', null);
    return say('measure-message', r.data.error, true);
  }
  const d = r.data;
  if (d.kind === 'table') {
    draw('measure-scope', () => plot.drawTable($('measure-scope'), d.codes));
    draw('measure-spectrum', () => plot.drawHarmonics($('measure-spectrum'), d.harmonics));
    $('measure-scope-caption').textContent = 'One cycle of the table';
    $('measure-spectrum-caption').textContent = 'Harmonic spectrum';
    showFigures($('measure-figures'), d.figures);
    showHarmonics($('measure-harmonics'), null);
    $('measure-scope').dataset.drawn = d.name;
  } else {
    showRecording(d, 'measure-scope', 'measure-spectrum', 'measure-figures', 'measure-harmonics');
    $('measure-scope-caption').textContent = d.spectrogram ? 'Spectrogram' : 'Scope';
    $('measure-spectrum-caption').textContent = d.spectrogram ? 'Track' : 'Spectrum';
  }
  setDownload('measure-picture', d.downloads && d.downloads.picture);
  setDownload('measure-json', d.downloads && d.downloads.figures);
  say('measure-message', `Measured ${d.name}.`);
}

async function upload(file) {
  if (file.size > state.info.limits.upload_bytes)
    return { ok: false, data: { error: `dds panel: ${file.name} is over the upload limit of ${state.info.limits.upload_bytes} bytes` } };
  return call(`/api/upload?name=${encodeURIComponent(file.name)}`, file, true);
}

async function measureFile(file) {
  say('measure-message', `Measuring ${file.name}…`);
  const u = await upload(file);
  if (!u.ok) return say('measure-message', u.data.error, true);
  showMeasured(await call('/api/measure', { upload: u.data.upload, images: $('images').value.trim() || '0' }));
}

// ---- files in the folder

async function refreshFiles() {
  const r = await call('/api/files');
  if (!r.ok) return;
  const group = $('table-files');
  const chosen = $('table').value;
  group.replaceChildren(...r.data.tables.map((f) => new Option(f.name, `file:${f.name}`)));
  if ([...$('table').options].some((o) => o.value === chosen)) $('table').value = chosen;
  const m = $('measure-folder');
  m.replaceChildren(new Option('(choose)', ''),
    ...[...r.data.recordings, ...r.data.tables].map((f) => new Option(f.name, f.name)));
}

async function save(replace) {
  $('replace').hidden = true;
  const name = $('save-name').value.trim();
  const r = await call('/api/save', { table: tableSource(), name, replace: !!replace });
  if (r.ok) {
    say('save-message', `Saved ${r.data.saved} (${r.data.bytes} bytes) in the folder.`);
    refreshFiles();
  } else {
    say('save-message', r.data.error, true);
    if (r.status === 409) $('replace').hidden = false;
  }
}

// ---- wiring

function debounce(fn, ms) {
  let t = 0;
  return () => {
    clearTimeout(t);
    t = setTimeout(fn, ms);
  };
}

async function start() {
  const r = await call('/api/info');
  if (!r.ok) {
    say('status', r.data.error, true);
    return;
  }
  const info = (state.info = r.data);
  $('folder').textContent = info.folder;
  $('version').textContent = info.version;
  $('clock').value = String(info.clock_hz);
  $('table-generators').replaceChildren(...info.generators.map((g) => new Option(g, `gen:${g}`)));
  const out = $('output');
  if (info.audio) out.append(new Option(`Sound card, live (${info.audio})`, 'audio'));
  if (info.port) out.append(new Option(`Printer port, live (${info.port}, ${info.clock_hz} Hz clock)`, 'port'));
  await refreshFiles();

  const again = debounce(() => { preview(); updatePlan(); }, 60);
  for (const id of ['formula', 'bits', 'band', 'wav-start', 'wav-length']) $(id).addEventListener('input', again);
  $('scale').addEventListener('change', again);
  $('table').addEventListener('change', () => { showSourceFields(); again(); });
  $('source-file').addEventListener('change', async () => {
    const f = $('source-file').files[0];
    if (!f) return;
    const u = await upload(f);
    if (!u.ok) return showError(u.data, 'source-error');
    state.source = u.data;
    if ($('table').value === 'wav' && !$('wav-length').value) $('wav-length').value = '1000';
    again();
  });
  const replan = debounce(async () => {
    const ok = await updatePlan();
    // Live, a new frequency is a new Play: heard within a fraction of a second.
    if (ok && state.live) play();
  }, 40);
  $('frequency').addEventListener('input', replan);
  $('clock').addEventListener('input', replan);
  $('whole').addEventListener('change', replan);
  $('play').addEventListener('click', play);
  $('stop').addEventListener('click', stop);
  $('hear').addEventListener('click', hear);
  $('save').addEventListener('click', () => save(false));
  $('replace').addEventListener('click', () => save(true));
  $('sweep-mode').addEventListener('change', showSweepFields);
  $('sweep').addEventListener('click', sweep);
  $('measure-file').addEventListener('change', () => {
    const f = $('measure-file').files[0];
    if (f) measureFile(f);
  });
  // A file put in the folder meanwhile (a recording made with dds, say) is listed when the
  // page or one of the lists that name the folder's files is come back to.
  window.addEventListener('focus', refreshFiles);
  $('measure-folder').addEventListener('focus', refreshFiles);
  $('measure-folder').addEventListener('change', async () => {
    const name = $('measure-folder').value;
    if (!name) return;
    say('measure-message', `Measuring ${name}…`);
    showMeasured(await call('/api/measure', { file: name, images: $('images').value.trim() || '0' }));
  });
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    const f = e.dataTransfer.files[0];
    if (f) measureFile(f);
  });
  const all = () => { for (const fn of redraw.values()) fn(); };
  window.addEventListener('resize', debounce(all, 100));
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', all);

  showSourceFields();
  showSweepFields();
  await Promise.all([preview(), updatePlan()]);
  document.body.dataset.ready = 'true';
}

start();
