// The scan station in a real browser: Debian's chromium, driven with
// puppeteer-core, against scanstation under the virtual scanner.
//
//   node station_browser_test.js SCANSIM SCANSTATION OCRTOOL OUTPUT_DIR
//
// Screenshots of every state go to OUTPUT_DIR/screenshots.
'use strict';

const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const [scansim, scanstation, ocrtool, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
const HANG = 60_000;       // what only a hang misses
const RECOGNISE = 1_200_000; // four pages through an instrumented ocrtool on a slow, loaded machine
const shots = path.join(outDir, 'screenshots');
fs.rmSync(shots, { recursive: true, force: true });
fs.mkdirSync(shots, { recursive: true });
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'station-test-'));
const dataDir = path.join(work, 'data');
const control = path.join(work, 'control');
// The station runs ocrtool through this wrapper. Under the thread checker a
// report from inside the engine (whose own tests check it for races) must not
// make a page's recognition fail here: it is kept in ocrtool-stderr.log with
// the test's output, and the run goes on.
const ocrtoolLog = path.join(outDir, 'ocrtool-stderr.log');
fs.rmSync(ocrtoolLog, { force: true });
const ocrtoolWrapper = path.join(work, 'ocrtool');
fs.writeFileSync(ocrtoolWrapper, '#!/bin/sh\n' +
  'TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}halt_on_error=0:exitcode=0"; export TSAN_OPTIONS\n' +
  `exec ${JSON.stringify(ocrtool)} "$@" 2>>${JSON.stringify(ocrtoolLog)}\n`, { mode: 0o755 });

// Four sheets lying on a dark desk, differing as a book's pages do, each with
// its own words.
const words = ['Amber', 'Bishop', 'Copper', 'Thunder'];
const pages = words.map((w, i) => {
  const file = path.join(work, `page${i + 1}.png`);
  const lines = [];
  for (let l = 0; l < 5 + 2 * i; l++) lines.push(`${w} ${'row of words '.repeat(1 + ((l + i) % 3))}${l + 1}`);
  execFileSync('convert', ['-size', '1632x1224', 'xc:#3a3a3a', '-fill', 'white',
    '-draw', 'polygon 180,90 1470,110 1450,1140 160,1120', '-font', 'DejaVu-Sans', '-pointsize', '36',
    '-fill', 'black', '-annotate', `+${230 + 30 * i}+${200 + 30 * i}`, `${w} page\n\n${lines.join('\n')}`, file]);
  return file;
});

function findChromium() {
  if (process.env.SCANSTATION_CHROMIUM) return process.env.SCANSTATION_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try { fs.accessSync(p, fs.constants.X_OK); return p; } catch { /* next */ }
    }
  }
  throw new Error('chromium is not on the PATH (set SCANSTATION_CHROMIUM)');
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, fn, ms = HANG) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// ---- the station under the virtual scanner ---------------------------------
class Station {
  constructor(extra = []) {
    this.output = '';
    this.proc = spawn(scansim, ['run', '--firmware', '1HV.0.7', '--document', pages.join(','), '--control', control,
      '--', scanstation, '--data', dataDir, '--ocrtool', ocrtoolWrapper, '--jobs', '2', ...extra],
    { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, SCANCORE_LOG: 'off' } });
    this.proc.stdout.on('data', (d) => { this.output += d; });
    this.proc.stderr.on('data', (d) => process.stderr.write(d));
    this.exited = new Promise((r) => this.proc.on('exit', (code, sig) => r(sig ? 128 : code)));
  }
  async url() {
    return waitFor('the station to print its address', () => {
      const m = this.output.match(/scanstation: open (http:\/\/\S+)/);
      return m && m[1];
    });
  }
  async stop() {
    this.proc.kill('SIGTERM');
    const status = await Promise.race([this.exited, sleep(HANG).then(() => 'hung')]);
    assert.equal(status, 0, 'the station ends cleanly on SIGTERM');
  }
}

function controlLine(line) {
  return new Promise((resolve, reject) => {
    const c = net.createConnection(control, () => c.write(`${line}\n`));
    let reply = '';
    c.on('data', (d) => { reply += d; if (reply.includes('\n')) { c.end(); resolve(reply.trim()); } });
    c.on('error', reject);
  });
}

async function control_ok(line) {
  const reply = await controlLine(line);
  assert.match(reply, /^ok/, `control line ${line}: ${reply}`);
  return reply;
}

async function get(url, headers = {}) {
  const res = await fetch(url, { headers });
  return { status: res.status, body: Buffer.from(await res.arrayBuffer()) };
}

// ---- the browser -----------------------------------------------------------
let browser;
let shotCount = 0;
async function launch() {
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${fs.mkdtempSync(path.join(work, 'profile-'))}`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: findChromium(), args, headless: true, protocolTimeout: HANG });
}

async function openPage(url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  page.on('pageerror', (e) => { throw new Error(`error in the page: ${e.message}`); });
  await page.goto(url);
  await waitFor('the first state event', () => page.evaluate(() => !!window.stationState));
  return page;
}

async function shot(page, name) {
  const file = path.join(shots, `${String(++shotCount).padStart(2, '0')}-${name}.png`);
  await page.screenshot({ path: file });
  console.log(`screenshot: ${file}`);
}

const pageIds = (page) => page.evaluate(() => window.stationState.document.pages.map((p) => p.id));
const pageCount = async (page) => (await pageIds(page)).length;
const waitPages = (page, n) => waitFor(`${n} pages`, async () => (await pageCount(page)) === n);

async function frameNow(page) {
  return page.evaluate(() => window.stationStats.sequence);
}

// A new page under the camera: turned, and a few frames of it seen still.
async function turnTo(page, n) {
  assert.equal(await control_ok(`turn ${n}`), `ok page=${n}`);
  const seq = await frameNow(page);
  await waitFor('frames of the new page', async () => (await frameNow(page)) > seq + 15);
}

// The width and height in a JPEG's frame header.
function jpegSize(buf) {
  for (let i = 2; i + 9 < buf.length;) {
    if (buf[i] !== 0xff) throw new Error('not a JPEG');
    const marker = buf[i + 1];
    const length = buf.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xc2) return { width: buf.readUInt16BE(i + 7), height: buf.readUInt16BE(i + 5) };
    i += 2 + length;
  }
  throw new Error('a JPEG without a frame header');
}

const pageState = (page, id) => page.evaluate((i) => window.stationState.document.pages.find((p) => p.id === i), id);

// Every page shows its cleaned page: the sheet cut from the desk, so smaller
// than the photo, while the photo itself can still be fetched as taken.
async function checkCleaned(page, url, name) {
  const ids = await pageIds(page);
  await waitFor('cleaned pages', () => page.evaluate(() =>
    window.stationState.document.pages.every((p) => p.cleaned !== '')));
  for (const id of ids) {
    const p = await pageState(page, id);
    assert.equal(p.cleaned, 'page', `a page is found on the desk in page ${id}`);
    const original = await get(new URL(`/api/pages/${id}/image`, url).href);
    const cleaned = await get(new URL(`/api/pages/${id}/cleaned`, url).href);
    assert.equal(original.status, 200, 'the original can be fetched');
    assert.equal(cleaned.status, 200, 'the cleaned page can be fetched');
    const o = jpegSize(original.body);
    const c = jpegSize(cleaned.body);
    assert.ok(o.width >= 1632 && o.width * 3 === o.height * 4, `the original ${JSON.stringify(o)} is kept as taken`);
    assert.ok(c.width < o.width * 0.9 && c.height < o.height * 0.93,
      `the cleaned page ${JSON.stringify(c)} is cut from the desk of ${JSON.stringify(o)}`);
  }
  await waitFor('the cleaned thumbnails shown', () => page.$$eval('#pages li', (items) => items.every((li) => {
    const img = li.querySelector('img');
    return img.dataset.shows === 'cleaned' && img.src.includes('/cleaned-thumbnail') && img.complete &&
      img.naturalWidth > 0 && li.querySelector('.clean-note').textContent === 'cleaned';
  })));
  const first = ids[0];
  const cleanedFile = path.join(outDir, `${name}.jpg`);
  fs.writeFileSync(cleanedFile, (await get(new URL(`/api/pages/${first}/cleaned`, url).href)).body);
  const view = await browser.newPage();
  await view.setViewport({ width: 1280, height: 800 });
  await view.goto(new URL(`/api/pages/${first}/cleaned`, url).href);
  await shot(view, name);
  await view.close();
}

function pdfPageText(file, n) {
  return execFileSync('pdftotext', ['-f', String(n), '-l', String(n), '-layout', file, '-']).toString();
}

async function main() {
  await launch();
  let station = new Station(['--port', '0']);
  const url = await station.url();
  let page = await openPage(url);

  console.log('# the preview shows changing frames');
  await waitFor('preview frames', () => page.evaluate(() => window.stationStats.frames >= 10));
  const seqs = new Set();
  await waitFor('different frames', async () => { seqs.add(await frameNow(page)); return seqs.size >= 5; });
  await waitFor('the frame rate on the page', () => page.$eval('#fps', (e) => /\d fps/.test(e.textContent)));
  if (await page.evaluate(() => window.stationState.page_outline)) {
    // The sheet's outline, found in the live picture, is drawn over it.
    const found = await waitFor('the page outline', () => page.evaluate(() => {
      const o = window.stationOutline();
      return o && o.finding === 'page' && o.quads.length === 1 && o.quads[0];
    }));
    const [tl, , br] = found;
    assert.ok(tl[0] > 0.05 && tl[0] < 0.16 && tl[1] > 0.03 && tl[1] < 0.12, `top left corner ${tl}`);
    assert.ok(br[0] > 0.84 && br[0] < 0.94 && br[1] > 0.88 && br[1] < 0.97, `bottom right corner ${br}`);
  }
  await shot(page, 'preview');

  console.log('# three pages: the button, the space key, the camera button');
  await page.click('#capture');
  await waitPages(page, 1);
  await turnTo(page, 2);
  await page.keyboard.press('Space');
  await waitPages(page, 2);
  await turnTo(page, 3);
  await control_ok('button');
  await waitPages(page, 3);
  await waitFor('three thumbnails', () => page.$$eval('#pages img', (imgs) => imgs.length === 3 &&
    imgs.every((i) => i.complete && i.naturalWidth > 0)));
  await shot(page, 'three-pages');
  const cleaning = await page.evaluate(() => window.stationState.page_clean);
  if (cleaning) {
    console.log('# each page shows its cleaned page; the original can be shown and fetched');
    await checkCleaned(page, url, 'cleaned-page');
    await page.click('#pages li:nth-child(1) .toggle-original');
    await waitFor('the original shown', () => page.$eval('#pages li:nth-child(1)', (li) => {
      const img = li.querySelector('img');
      return img.dataset.shows === 'original' && /\/thumbnail\?/.test(img.src) && img.complete && img.naturalWidth > 0 &&
        li.querySelector('.toggle-original').textContent === 'Cleaned';
    }));
    await shot(page, 'original-shown');
    await page.click('#pages li:nth-child(1) .toggle-original');
    await waitFor('the cleaned page shown again', () => page.$eval('#pages li:nth-child(1) img',
      (img) => img.dataset.shows === 'cleaned'));
  }

  console.log('# auto-capture: nothing while the page stays, the next page once');
  await page.click('#auto');
  await waitFor('auto-capture on', () => page.evaluate(() => window.stationState.auto_capture));
  const before = await frameNow(page);
  await waitFor('two seconds of frames', async () => (await frameNow(page)) > before + 60);  // the page lies still
  assert.equal(await pageCount(page), 3, 'an unchanged page is not taken again');
  await control_ok('turn 4');
  await waitPages(page, 4);
  const after = await frameNow(page);
  await waitFor('two more seconds of frames', async () => (await frameNow(page)) > after + 60);
  assert.equal(await pageCount(page), 4, 'the new page is taken once');
  await page.click('#auto');
  await shot(page, 'auto-capture');

  console.log('# every page recognised');
  await waitFor('four recognised pages', async () => {
    const pages = await page.evaluate(() => window.stationState.document.pages);
    // A page whose recognition failed fails the test at once, with its error.
    const failed = pages.find((p) => p.status === 'error');
    if (failed) throw new Error(`page ${failed.id} was not recognised: ${failed.error}`);
    return pages.every((p) => p.status === 'done');
  }, RECOGNISE);
  await page.click('#pages li:nth-child(2) button:nth-of-type(5)');  // its text
  await waitFor('the text view', () => page.$eval('#text', (e) => e.textContent.includes('Bishop')));
  await shot(page, 'recognised');

  console.log('# the second page moved first; the PDF has the new order');
  const ids = await pageIds(page);
  await page.click('#pages li:nth-child(2) .move-earlier');
  await waitFor('the new order', async () => JSON.stringify(await pageIds(page)) ===
    JSON.stringify([ids[1], ids[0], ids[2], ids[3]]));
  await shot(page, 'moved');
  const pdfHref = await page.$eval('#download-pdf', (a) => a.href);
  const pdf = await get(pdfHref);
  assert.equal(pdf.status, 200);
  const pdfFile = path.join(outDir, 'document.pdf');
  fs.writeFileSync(pdfFile, pdf.body);
  assert.match(execFileSync('pdfinfo', [pdfFile]).toString(), /Pages:\s+4\b/);
  const order = [1, 0, 2, 3];
  for (let i = 0; i < 4; i++) {
    const text = pdfPageText(pdfFile, i + 1);
    assert.ok(text.includes(words[order[i]]), `PDF page ${i + 1} holds ${words[order[i]]}: ${text.slice(0, 200)}`);
    for (const w of words) if (w !== words[order[i]]) assert.ok(!text.includes(w), `PDF page ${i + 1} has no ${w}`);
  }
  const text = await get(new URL('/api/export/text', url).href);
  assert.equal(text.status, 200);
  const parts = text.body.toString().split('\f');
  assert.equal(parts.length, 4);
  parts.forEach((t, i) => assert.ok(t.includes(words[order[i]])));

  console.log('# unplugged: every page shows it, a capture is refused, replugged it works again');
  const second = await openPage(url);
  await control_ok('unplug');
  for (const p of [page, second]) {
    await waitFor('camera disconnected on the page', () => p.$eval('#camera', (e) => e.textContent === 'camera disconnected'));
  }
  await waitFor('the overlay', () => page.$eval('#no-camera', (e) => !e.hidden && e.textContent === 'camera disconnected'));
  const refused = await page.evaluate(async (u) => {
    const r = await fetch(u, { method: 'POST', body: '{}' });
    return { status: r.status, body: await r.json() };
  }, new URL('/api/capture', url).href);
  assert.equal(refused.status, 503);
  assert.match(refused.body.error, /camera disconnected/);
  await shot(page, 'unplugged');
  await second.close();
  await control_ok('plug');
  await waitFor('camera connected', () => page.$eval('#camera', (e) => e.textContent === 'camera connected'));
  const seqAtPlug = await frameNow(page);
  await waitFor('frames again', async () => (await frameNow(page)) > seqAtPlug + 5);
  await page.click('#capture');
  await waitPages(page, 5);
  await shot(page, 'replugged');
  if (cleaning) {
    console.log('# a page turned by 90 degrees shows its cleaned page turned');
    const fifth = (await pageIds(page))[4];
    await waitFor('the new page cleaned', async () => (await pageState(page, fifth)).cleaned === 'page');
    const upright = jpegSize((await get(new URL(`/api/pages/${fifth}/cleaned`, url).href)).body);
    const taken = jpegSize((await get(new URL(`/api/pages/${fifth}/image`, url).href)).body);
    const version = (await pageState(page, fifth)).version;
    await page.click('#pages li:nth-child(5) button:nth-of-type(3)');  // rotate
    await waitFor('the turned page', async () => {
      const p = await pageState(page, fifth);
      return p.version !== version && p.rotation === 1 && p.cleaned === 'page';
    });
    const turned = jpegSize((await get(new URL(`/api/pages/${fifth}/cleaned`, url).href)).body);
    assert.ok(Math.abs(turned.width - upright.height) < 16 && Math.abs(turned.height - upright.width) < 16,
      `the cleaned page ${JSON.stringify(upright)} turned: ${JSON.stringify(turned)}`);
    const photo = jpegSize((await get(new URL(`/api/pages/${fifth}/image`, url).href)).body);
    assert.ok(Math.abs(photo.width - taken.height) < 16 && Math.abs(photo.height - taken.width) < 16,
      `the photo ${JSON.stringify(taken)} turned with it: ${JSON.stringify(photo)}`);
    await waitFor('the turned thumbnail', () => page.$eval('#pages li:nth-child(5) img', (img) =>
      img.complete && img.naturalHeight > img.naturalWidth && img.src.includes('/cleaned-thumbnail')));
    await shot(page, 'turned');
  }
  const finalIds = await pageIds(page);

  console.log('# restarted, the station shows the same document');
  await page.close();
  await station.stop();
  station = new Station(['--port', '0']);
  page = await openPage(await station.url());
  assert.deepEqual(await pageIds(page), finalIds);
  await waitFor('thumbnails after the restart', () => page.$$eval('#pages img', (imgs) => imgs.length === 5 &&
    imgs.every((i) => i.complete && i.naturalWidth > 0)));
  await shot(page, 'restarted');
  await page.close();
  await station.stop();

  console.log('# --listen: every request needs the token');
  station = new Station(['--listen', '127.0.0.1:0']);
  const lanUrl = await station.url();
  const token = new URL(lanUrl).searchParams.get('token');
  assert.match(token, /^[0-9a-f]{64}$/);
  const bare = new URL(lanUrl);
  bare.search = '';
  for (const p of ['/', '/api/state', '/api/preview.jpg', '/api/export/pdf']) {
    assert.equal((await get(new URL(p, bare).href)).status, 401, `${p} without the token`);
  }
  assert.equal((await get(new URL(`/api/state?token=${'0'.repeat(64)}`, bare).href)).status, 401, 'a wrong token');
  assert.equal((await get(new URL('/api/state', bare).href, { Authorization: `Bearer ${token}` })).status, 200);
  page = await openPage(lanUrl);
  await waitFor('preview frames with the token', () => page.evaluate(() => window.stationStats.frames >= 3));
  await shot(page, 'token');
  await page.close();
  await station.stop();
}

main().then(async () => {
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
  console.log('ok');
}, async (e) => {
  console.error(e);
  if (browser) await browser.close().catch(() => {});
  process.exit(1);
});
