// The scan station's page: the live picture, the pages, recognition and the
// document's exports. Everything it loads comes from the station itself.
'use strict';

const token = new URLSearchParams(location.search).get('token');
const $ = (id) => document.getElementById(id);

/** A station address, with the access token when the page was opened with one. */
function api(path, params = {}) {
  const u = new URL(path, location.origin);
  for (const [k, v] of Object.entries(params)) u.searchParams.set(k, v);
  if (token) u.searchParams.set('token', token);
  return u.pathname + u.search;
}

async function call(method, path, body) {
  const res = await fetch(api(path), {
    method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body || {}),
  });
  const answer = await res.json().catch(() => ({}));
  if (!res.ok) {
    notice(answer.error || `the station answered ${res.status}`, 'error');
    return null;
  }
  if (answer.document) render(answer);
  return answer;
}

function notice(message, level = 'info') {
  const n = document.createElement('div');
  n.className = `notice ${level}`;
  n.textContent = message;
  $('notices').append(n);
  setTimeout(() => n.remove(), 6000);
}

// ---- live picture ---------------------------------------------------------
// The stream is read here rather than by the <img> itself, so that the page
// knows each frame as it comes (for its frame rate).
const stats = { frames: 0, fps: 0, sequence: 0, sentAt: 0, shownAt: 0, times: [] };
window.stationStats = stats;

function indexOf(buf, pattern, from) {
  outer: for (let i = from; i + pattern.length <= buf.length; i++) {
    for (let j = 0; j < pattern.length; j++) if (buf[i + j] !== pattern[j]) continue outer;
    return i;
  }
  return -1;
}

const headEnd = new TextEncoder().encode('\r\n\r\n');
let shownUrl = null;

function showFrame(bytes, headers) {
  const url = URL.createObjectURL(new Blob([bytes], { type: 'image/jpeg' }));
  const img = $('preview');
  img.onload = () => {
    if (shownUrl) URL.revokeObjectURL(shownUrl);
    shownUrl = url;
  };
  img.src = url;
  const now = performance.now();
  stats.frames++;
  stats.sequence = Number(headers['x-frame'] || 0);
  stats.sentAt = Number(headers['x-time'] || 0);
  stats.shownAt = Date.now();
  stats.times.push(now);
  while (stats.times.length && stats.times[0] < now - 2000) stats.times.shift();
  stats.fps = stats.times.length > 1 ? (stats.times.length - 1) * 1000 / (now - stats.times[0]) : 0;
}

async function runPreview() {
  for (;;) {
    try {
      const res = await fetch(api('/api/preview'));
      if (!res.ok) throw new Error(String(res.status));
      const reader = res.body.getReader();
      let buf = new Uint8Array(0);
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        const joined = new Uint8Array(buf.length + value.length);
        joined.set(buf);
        joined.set(value, buf.length);
        buf = joined;
        for (;;) {
          const end = indexOf(buf, headEnd, 0);
          if (end < 0) break;
          const headers = {};
          for (const line of new TextDecoder().decode(buf.subarray(0, end)).split('\r\n')) {
            const colon = line.indexOf(':');
            if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
          }
          const length = Number(headers['content-length']);
          if (!(length >= 0)) { buf = buf.subarray(end + 4); continue; }
          if (buf.length < end + 4 + length + 2) break;
          showFrame(buf.slice(end + 4, end + 4 + length), headers);
          buf = buf.slice(end + 4 + length + 2);
        }
      }
    } catch (e) {
      // the station went away or restarts: try again shortly
    }
    await new Promise((r) => setTimeout(r, 1000));
  }
}

setInterval(() => {
  const recent = stats.times.length && stats.times[stats.times.length - 1] > performance.now() - 2000;
  $('fps').textContent = recent ? `${stats.fps.toFixed(1)} fps` : '– fps';
}, 500);

// ---- state ----------------------------------------------------------------
let state = null;
let selected = null;  // id of the chosen page
let textPage = null;  // id of the page whose text is shown
const showOriginal = new Set();  // ids of the pages shown as taken rather than cleaned

function pageUrl(p, what) { return api(`/api/pages/${p.id}/${what}`, { v: p.version }); }

// What a page shows: its cleaned page once made, unless the original is asked for.
function showsCleaned(p) { return !!p.cleaned && !showOriginal.has(p.id); }
function shownThumbnail(p) { return pageUrl(p, showsCleaned(p) ? 'cleaned-thumbnail' : 'thumbnail'); }
function shownImage(p) { return pageUrl(p, showsCleaned(p) ? 'cleaned' : 'image'); }
function cleanNote(p) {
  if (showOriginal.has(p.id)) return 'original';
  if (p.cleaned === 'page') return 'cleaned';
  if (p.cleaned === 'none') return 'no page found: shown as taken';
  return state && state.page_clean ? 'cleaning…' : 'as taken';
}

function render(s) {
  state = s;
  window.stationState = s;
  const connected = s.camera === 'connected';
  const cam = $('camera');
  cam.textContent = connected ? 'camera connected' : 'camera disconnected';
  cam.className = `badge ${connected ? 'ok' : 'bad'}`;
  $('no-camera').hidden = connected;
  $('capture').disabled = !connected;
  $('auto').checked = !!s.auto_capture;
  if (!connected) drawOutline();

  const docs = $('documents');
  docs.replaceChildren(...s.documents.map((n) => new Option(n, n, false, n === s.document.name)));

  const chosen = s.languages.split(',');
  $('languages-chosen').textContent = chosen.map(languageName).join(', ');
  $('languages').replaceChildren(...s.installed_languages.map((code) => {
    const l = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.value = code;
    box.checked = chosen.includes(code);
    box.addEventListener('change', chooseLanguages);
    l.append(box, languageName(code));
    return l;
  }));

  const pages = s.document.pages;
  if (!pages.some((p) => p.id === selected)) selected = pages.length ? pages[pages.length - 1].id : null;
  $('page-count').textContent = `(${pages.length})`;
  $('pages').replaceChildren(...pages.map((p, i) => pageItem(p, i, pages.length)));

  const ready = pages.length > 0 && pages.every((p) => p.status === 'done');
  for (const [id, path, params] of [['download-pdf', '/api/export/pdf', {}], ['download-text', '/api/export/text', {}],
    ['download-zip', '/api/export/zip', { format: $('zip-format').value }]]) {
    const a = $(id);
    a.href = api(path, params);
    a.classList.toggle('disabled', !ready);
  }
  const up = s.upload;
  $('upload-state').textContent = up.state === 'idle' ? '' :
    { uploading: 'Uploading… ', done: 'Uploaded: ', failed: 'Upload failed: ' }[up.state] + up.message;
  if (textPage !== null) {
    const p = pages.find((q) => q.id === textPage);
    if (!p) closeText(); else if (p.text) loadText(p);
  }
}

const languageNames = {
  eng: 'English', deu: 'German', fra: 'French', rus: 'Russian', chi_sim: 'Chinese (simplified)',
  chi_tra: 'Chinese (traditional)', spa: 'Spanish', ita: 'Italian', por: 'Portuguese', nld: 'Dutch',
  pol: 'Polish', jpn: 'Japanese', kor: 'Korean', ukr: 'Ukrainian', ces: 'Czech', swe: 'Swedish',
};
function languageName(code) { return languageNames[code] || code; }

function chooseLanguages() {
  const codes = [...$('languages').querySelectorAll('input:checked')].map((b) => b.value);
  if (!codes.length) { notice('choose at least one language', 'error'); render(state); return; }
  call('POST', '/api/languages', { languages: codes.join(',') });
}

function button(label, title, action) {
  const b = document.createElement('button');
  b.textContent = label;
  b.title = title;
  b.addEventListener('click', (e) => { e.stopPropagation(); action(); });
  return b;
}

function pageItem(p, index, count) {
  const li = document.createElement('li');
  li.className = `page${p.id === selected ? ' selected' : ''}`;
  li.dataset.id = p.id;
  li.draggable = true;
  const head = document.createElement('div');
  head.className = 'head';
  const num = document.createElement('strong');
  num.textContent = `Page ${index + 1}`;
  const status = document.createElement('span');
  status.className = `status ${p.status}`;
  status.textContent = p.status;
  head.append(num, status);
  const img = document.createElement('img');
  img.src = shownThumbnail(p);
  img.alt = `Page ${index + 1}`;
  img.draggable = false;
  img.dataset.shows = showsCleaned(p) ? 'cleaned' : 'original';
  const caption = document.createElement('div');
  caption.className = 'caption';
  const note = document.createElement('span');
  note.className = `clean-note clean-${p.cleaned || 'pending'}`;
  note.textContent = cleanNote(p);
  const full = document.createElement('a');
  full.className = 'full-size';
  full.href = shownImage(p);
  full.target = '_blank';
  full.textContent = 'full size';
  full.title = 'The page at full size (Enter)';
  full.addEventListener('click', (e) => e.stopPropagation());
  caption.append(note, ' · ', full);
  li.append(head, img, caption);
  if (p.status === 'error') {
    const err = document.createElement('div');
    err.className = 'error';
    err.textContent = p.error;
    li.append(err);
  }
  const tools = document.createElement('div');
  tools.className = 'tools';
  const left = button('◀', 'Move earlier (Shift+←)', () => move(p.id, index - 1));
  const right = button('▶', 'Move later (Shift+→)', () => move(p.id, index + 1));
  left.disabled = index === 0;
  right.disabled = index === count - 1;
  left.classList.add('move-earlier');
  right.classList.add('move-later');
  const text = button('Text', 'Show the recognised text (T)', () => showText(p.id));
  text.disabled = !p.text;
  tools.append(left, right,
    button('⟳ 90°', 'Rotate clockwise (R)', () => call('POST', `/api/pages/${p.id}/rotate`, { quarters: 1 })),
    button('Retake', 'Take this page again', () => call('POST', `/api/pages/${p.id}/retake`)),
    text,
    button('Delete', 'Delete the page (Del)', () => remove(p.id)));
  const toggle = button(showOriginal.has(p.id) ? 'Cleaned' : 'Original',
    'Show the page as taken or cleaned (O)', () => toggleOriginal(p.id));
  toggle.classList.add('toggle-original');
  toggle.disabled = !p.cleaned;
  tools.append(toggle);
  li.append(tools);
  li.addEventListener('click', () => { selected = p.id; render(state); });
  li.addEventListener('dragstart', (e) => { e.dataTransfer.setData('text/plain', String(p.id)); li.classList.add('dragging'); });
  li.addEventListener('dragend', () => li.classList.remove('dragging'));
  li.addEventListener('dragover', (e) => { e.preventDefault(); li.classList.add('drop'); });
  li.addEventListener('dragleave', () => li.classList.remove('drop'));
  li.addEventListener('drop', (e) => {
    e.preventDefault();
    li.classList.remove('drop');
    const id = Number(e.dataTransfer.getData('text/plain'));
    if (id && id !== p.id) move(id, index);
  });
  return li;
}

function toggleOriginal(id) {
  if (!showOriginal.delete(id)) showOriginal.add(id);
  render(state);
}

function move(id, index) { if (index >= 0) call('POST', `/api/pages/${id}/move`, { index }); }
function remove(id) { if (confirm('Delete this page?')) call('DELETE', `/api/pages/${id}`); }

async function loadText(p) {
  const res = await fetch(pageUrl(p, 'text'));
  if (res.ok && textPage === p.id) $('text').textContent = await res.text();
}

function showText(id) {
  const pages = state.document.pages;
  const i = pages.findIndex((p) => p.id === id);
  if (i < 0) return;
  textPage = id;
  $('text-title').textContent = `Text of page ${i + 1}`;
  $('text').textContent = pages[i].text ? '' : `not recognised yet (${pages[i].status})`;
  $('text-view').hidden = false;
  $('text-view').scrollIntoView({ block: 'nearest' });
  if (pages[i].text) loadText(pages[i]);
}

function closeText() { textPage = null; $('text-view').hidden = true; }

// ---- controls -------------------------------------------------------------
function capture() { call('POST', '/api/capture'); }

$('capture').addEventListener('click', capture);
$('auto').addEventListener('change', (e) => call('POST', '/api/auto-capture', { on: e.target.checked }));
$('documents').addEventListener('change', (e) => call('POST', '/api/documents', { name: e.target.value }));
$('new-document').addEventListener('submit', (e) => {
  e.preventDefault();
  const name = $('new-name').value.trim();
  if (name) call('POST', '/api/documents', { name }).then((ok) => { if (ok) $('new-name').value = ''; });
});
$('zip-format').addEventListener('change', () => render(state));
$('upload').addEventListener('submit', (e) => {
  e.preventDefault();
  call('POST', '/api/upload', { url: $('upload-url').value.trim() });
  localStorage.setItem('scanstation.upload', $('upload-url').value.trim());
});
$('upload-url').value = localStorage.getItem('scanstation.upload') || '';
$('copy-text').addEventListener('click', () => navigator.clipboard.writeText($('text').textContent)
  .then(() => notice('text copied'), () => notice('select the text and copy it with Ctrl+C', 'error')));
$('close-text').addEventListener('click', closeText);
for (const id of ['download-pdf', 'download-text', 'download-zip']) {
  $(id).addEventListener('click', (e) => {
    if ($(id).classList.contains('disabled')) { e.preventDefault(); notice('every page must be recognised first', 'error'); }
  });
}

document.addEventListener('keydown', (e) => {
  if (e.target.closest('input, select, textarea') || e.ctrlKey || e.metaKey || e.altKey || !state) return;
  const pages = state.document.pages;
  const i = pages.findIndex((p) => p.id === selected);
  if (e.code === 'Space') { e.preventDefault(); capture(); return; }
  if (e.key === 'a' || e.key === 'A') { call('POST', '/api/auto-capture', { on: !state.auto_capture }); return; }
  if (i < 0) return;
  if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
    e.preventDefault();
    const to = i + (e.key === 'ArrowLeft' ? -1 : 1);
    if (to < 0 || to >= pages.length) return;
    if (e.shiftKey) move(selected, to); else { selected = pages[to].id; render(state); }
  } else if (e.key === 'r' || e.key === 'R') {
    call('POST', `/api/pages/${selected}/rotate`, { quarters: 1 });
  } else if (e.key === 't' || e.key === 'T') {
    showText(selected);
  } else if (e.key === 'o' || e.key === 'O') {
    toggleOriginal(selected);
  } else if (e.key === 'Enter') {
    window.open(shownImage(pages[i]), '_blank');
  } else if (e.key === 'Delete') {
    remove(selected);
  }
});

// ---- events from the station ----------------------------------------------
// The page outline the station finds in the live picture, a few times a second.
let outline = null;
window.stationOutline = () => outline;
function drawOutline() {
  const canvas = $('outline');
  const box = $('preview-box');
  canvas.width = box.clientWidth;
  canvas.height = box.clientHeight;
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  if (!outline || !state || state.camera !== 'connected' || !['page', 'pages'].includes(outline.finding)) return;
  // The picture fills the box as `object-fit: contain` places it.
  const img = $('preview');
  const iw = img.naturalWidth || 4, ih = img.naturalHeight || 3;
  const scale = Math.min(canvas.width / iw, canvas.height / ih);
  const w = iw * scale, h = ih * scale, x0 = (canvas.width - w) / 2, y0 = (canvas.height - h) / 2;
  g.lineWidth = 3;
  g.strokeStyle = '#2ea043';
  g.fillStyle = 'rgba(46, 160, 67, 0.12)';
  for (const quad of outline.quads) {
    g.beginPath();
    quad.forEach(([x, y], i) => (i ? g.lineTo : g.moveTo).call(g, x0 + x * w, y0 + y * h));
    g.closePath();
    g.fill();
    g.stroke();
  }
}
window.addEventListener('resize', drawOutline);

function listen() {
  const events = new EventSource(api('/api/events'));
  events.addEventListener('outline', (e) => { outline = JSON.parse(e.data); drawOutline(); });
  events.addEventListener('state', (e) => render(JSON.parse(e.data)));
  events.addEventListener('notice', (e) => {
    const n = JSON.parse(e.data);
    notice(n.message, n.level);
  });
  events.onerror = () => { if (state) $('camera').textContent = 'station unreachable'; };
}

listen();
runPreview();
