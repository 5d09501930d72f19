// The page (make web) in Debian's chromium, headless: the menu as the
// terminal shows it, keys, the end screen, sound and silence from the
// worklet's own output, and samples equal to speakerfx-render's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname, resolve } from 'node:path';
import puppeteer from 'puppeteer-core';

const webDir = process.env.SPEAKERFX_WEB_DIR;
const renderBin = process.env.SPEAKERFX_RENDER_BIN;
const [terminalLines, terminalProgram] = (process.env.SPEAKERFX_TERMINAL_LINES || '').split(' ');
const screenshotPath = process.env.SPEAKERFX_SCREENSHOT;

const kTypes = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

let server;
let origin;
let browser;

// The built folder on a loopback port, as any static file server would serve it.
function serve(dir) {
  const root = resolve(dir);
  return new Promise((resolveServer) => {
    const s = createServer((request, response) => {
      const path = resolve(join(root, decodeURIComponent(new URL(request.url, 'http://x').pathname)));
      if (!path.startsWith(root + '/') || !existsSync(path)) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'Content-Type': kTypes[extname(path)] || 'application/octet-stream' });
      response.end(readFileSync(path));
    });
    s.listen(0, '127.0.0.1', () => resolveServer(s));
  });
}

before(async () => {
  assert.ok(webDir && existsSync(join(webDir, 'index.html')), `no page in ${webDir}: run make web`);
  server = await serve(webDir);
  origin = `http://127.0.0.1:${server.address().port}`;
  // As root (CI) chromium runs only without its sandbox.
  browser = await puppeteer.launch({
    executablePath: process.env.SPEAKERFX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--headless', '--mute-audio'],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function openPage(query = '') {
  const page = await browser.newPage();
  await page.setViewport({ width: 1200, height: 800 });
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('requestfailed', (r) => problems.push('failed: ' + r.url()));
  await page.goto(`${origin}/index.html${query}`);
  return { page, problems };
}

const screenLines = (page) => page.evaluate(() =>
  [...document.querySelectorAll('#screen > div')].map((row) => row.textContent));
const status = (page) => page.evaluate(() => document.getElementById('status').textContent);
const state = (page) => page.evaluate(() => window.speakerfxPage.state);

async function waitFor(page, what, predicate, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await predicate()) return;
    await sleep(20);
  }
  assert.fail(`timed out waiting for ${what}`);
}

// The menu's rows as the page shows them: the highlighted label is the one in 0x70.
const highlighted = (page) => page.evaluate(() => {
  const rows = [...document.querySelectorAll('#screen > div')];
  return rows.findIndex((row) => [...row.children].some((span) => span.className === 'f0 b7'));
});

async function startMenu(query = '', startKey = 'Space') {
  const opened = await openPage(query);
  assert.equal(await status(opened.page), 'Press a key to start');
  await opened.page.keyboard.press(startKey);
  await waitFor(opened.page, 'the menu', async () => (await screenLines(opened.page))[14]?.includes('Exit'));
  return opened;
}

async function takeCapture(page) {
  await page.evaluate(() => window.speakerfxPage.takeCapture());
  await waitFor(page, 'the capture', () => page.evaluate(() => window.speakerfxPage.capture !== null));
  return page.evaluate(() => {
    const c = window.speakerfxPage.capture;
    const bytes = new Uint8Array(c.samples.buffer);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { samples: btoa(text), peaks: [...c.peaks], frames: [...c.frames], queued: [...c.queued],
             marks: c.marks, rate: c.rate };
  });
}

const floatsOf = (base64) => {
  const bytes = Buffer.from(base64, 'base64');
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
};

test('the page loads with no error and waits for a key', { timeout: 60000 }, async () => {
  const { page, problems } = await openPage();
  await sleep(300);
  assert.equal(await status(page), 'Press a key to start');
  assert.equal(await state(page), 'waiting');
  assert.deepEqual(problems, []);
  await page.close();
});

test("the menu's 25 lines are the terminal's", { timeout: 60000 }, async () => {
  const expected = execFileSync(terminalLines, [terminalProgram], { encoding: 'utf8' }).split('\n').slice(0, 25);
  const { page, problems } = await startMenu();
  assert.deepEqual(await screenLines(page), expected);
  // 0x07 and 0x70 in the PC's colours; the first label is highlighted.
  assert.equal(await highlighted(page), 5);
  const classes = await page.evaluate(() => [...document.querySelectorAll('#screen > div')][6].children[0].className);
  assert.equal(classes, 'f7 b0');
  await page.evaluate(() => document.fonts.ready);
  if (screenshotPath) await page.screenshot({ path: screenshotPath });
  assert.deepEqual(problems, []);
  await page.close();
});

test("the font's glyphs sit in their cells as in the console font, so a box's side meets its corner", { timeout: 60000 }, async () => {
  const { page, problems } = await openPage();
  // Where each glyph's ink begins in its 9-pixel cell at the page's 1.5 times:
  // the lines from the cell's edge, the box's side and corner from the fourth column.
  const inkFrom = await page.evaluate(async () => {
    const font = getComputedStyle(document.getElementById('screen')).fontSize + ' "speakerfx VGA"';
    await document.fonts.load(font, '┌│─');
    const canvas = document.createElement('canvas');
    canvas.width = 40;
    canvas.height = 40;
    const g = canvas.getContext('2d');
    const from = (ch) => {
      g.clearRect(0, 0, 40, 40);
      g.font = font;
      g.fillStyle = '#fff';
      g.fillText(ch, 10, 30);
      const { data } = g.getImageData(0, 0, 40, 40);
      for (let x = 0; x < 40; ++x)
        for (let y = 0; y < 40; ++y)
          if (data[(y * 40 + x) * 4 + 3] > 128) return x - 10;
      return null;
    };
    return { corner: from('┌'), side: from('│'), line: from('─') };
  });
  // Three pixels in are 4.5 on screen: 4 or 5, as the edge is smoothed.
  for (const part of ['corner', 'side']) assert.ok(inkFrom[part] === 4 || inkFrom[part] === 5, JSON.stringify(inkFrom));
  assert.equal(inkFrom.line, 0, JSON.stringify(inkFrom));
  assert.deepEqual(problems, []);
  await page.close();
});

test('a click starts the page too, and the key that starts it is not passed on', { timeout: 60000 }, async () => {
  // Esc is no gesture to the browser: whether it starts the page or not, the next key or click does.
  const { page, problems } = await openPage();
  await page.keyboard.press('Escape');
  await page.click('#screen');
  await waitFor(page, 'the menu', async () => (await screenLines(page))[14]?.includes('Exit'));
  await page.close();
  // Enter as the start key does not play Fried Egg.
  const started = await startMenu('', 'Enter');
  await sleep(300);
  assert.equal(await highlighted(started.page), 5);
  assert.deepEqual([...problems, ...started.problems], []);
  await started.page.close();
});

test('Up/Down and H/P move the highlight, wrapping at either end', { timeout: 60000 }, async () => {
  const { page } = await startMenu();
  const cases = [['ArrowDown', 6], ['ArrowDown', 7], ['ArrowUp', 6], ['P', 7], ['H', 6], ['H', 5], ['ArrowUp', 14], ['ArrowDown', 5]];
  for (const [key, row] of cases) {
    if (key.length === 1) await page.keyboard.type(key); else await page.keyboard.press(key);
    await waitFor(page, `row ${row} after ${key}`, async () => (await highlighted(page)) === row, 3000);
  }
  await page.close();
});

test('q shows the cleared screen and "Press any key to start again"; a key starts the menu again', { timeout: 60000 }, async () => {
  const { page, problems } = await startMenu();
  await page.keyboard.type('q');
  await waitFor(page, 'the end screen', async () => (await state(page)) === 'end');
  assert.equal(await status(page), 'Press any key to start again');
  assert.deepEqual(await screenLines(page), Array(25).fill(' '.repeat(80)));
  await page.keyboard.press('Enter');
  await waitFor(page, 'the menu again', async () => (await screenLines(page))[14]?.includes('Exit'));
  assert.equal(await highlighted(page), 5);
  assert.deepEqual(problems, []);
  await page.close();
});

test('Esc and Alt+F10 quit too', { timeout: 60000 }, async () => {
  for (const quit of [async (p) => p.keyboard.press('Escape'),
                      async (p) => { await p.keyboard.down('Alt'); await p.keyboard.press('F10'); await p.keyboard.up('Alt'); }]) {
    const { page } = await startMenu();
    await quit(page);
    await waitFor(page, 'the end screen', async () => (await state(page)) === 'end');
    await page.close();
  }
});

test('Down×2 Enter plays White Noise, Esc silences it within a few milliseconds, with no long task', { timeout: 60000 }, async () => {
  const { page, problems } = await startMenu();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await waitFor(page, 'White Noise highlighted', async () => (await highlighted(page)) === 7);
  await page.evaluate(() => window.speakerfxPage.startCapture());
  const playedFrom = await page.evaluate(() => performance.now());
  await page.keyboard.press('Enter');
  await sleep(1500);
  await page.keyboard.press('Escape');
  await sleep(500);
  const longTasks = await page.evaluate((from) => window.speakerfxPage.longTasks.filter((t) => t.start >= from), playedFrom);
  const c = await takeCapture(page);
  assert.equal(c.marks.length, 2, 'the worklet saw Enter and Esc');
  const [enterFrame, escFrame] = c.marks;
  const quantum = 128;
  const during = c.peaks.filter((_, i) => c.frames[i] > enterFrame + c.rate * 0.1 && c.frames[i] < escFrame);
  // White Noise's ultrasonic stretches are silent here and there: most quanta sound.
  assert.ok(during.length > 0 && during.filter((p) => p > 0.01).length > 0.5 * during.length, 'sound throughout the effect');
  // Silence: the first quantum from which every later one is silent.
  let silentFrom = c.frames.length;
  while (silentFrom > 0 && c.peaks[silentFrom - 1] < 1e-4) silentFrom--;
  assert.ok(silentFrom < c.frames.length, 'silent at the end');
  const keyToSilenceMs = (c.frames[silentFrom] - escFrame) / c.rate * 1000;
  console.log(`key to silence: ${keyToSilenceMs.toFixed(1)} ms; lead at most ${(Math.max(...c.queued) / c.rate * 1000).toFixed(1)} ms queued`);
  assert.ok(keyToSilenceMs <= 30, `Esc silenced after ${keyToSilenceMs.toFixed(1)} ms (a cut takes about 10 ms)`);
  assert.ok(Math.max(...c.queued) <= c.rate * 0.05 + quantum, 'the worklet never held more than the lead');
  const dry = c.queued.filter((q, i) => c.frames[i] > enterFrame + c.rate * 0.05 && c.frames[i] < escFrame && q === 0);
  assert.equal(dry.length, 0, 'the worklet never ran dry while the effect played');
  assert.deepEqual(longTasks, [], 'no task over 50 ms while the effect played');
  assert.deepEqual(problems, []);
  await page.close();
});

// The renderer's float WAV: its data chunk.
function wavFloats(path) {
  const bytes = readFileSync(path);
  let at = 12;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('ascii', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'data') return new Float32Array(bytes.buffer.slice(bytes.byteOffset + at + 8, bytes.byteOffset + at + 8 + size));
    at += 8 + size + (size & 1);
  }
  throw new Error(`no data chunk in ${path}`);
}

for (const voice of [{ effect: 'phone', speaker: 'pc', volume: 100, rate: 48000 },
                     { effect: 'phone', speaker: 'ideal', volume: 60, rate: 48000 },
                     { effect: 'phone', speaker: 'pc', volume: 80, rate: 44100 },
                     { effect: 'low-noise', speaker: 'pc', volume: 100, rate: 48000 }]) {
  test(`2 s of ${voice.effect} in the page equal speakerfx-render's bit for bit (${voice.speaker}, volume ${voice.volume}, ${voice.rate} Hz)`, { timeout: 60000 }, async () => {
    const seed = 4321;
    const rate = voice.rate;
    const dir = mkdtempSync(join(tmpdir(), 'speakerfx-page-'));
    try {
      const wav = join(dir, 'effect.wav');
      execFileSync(renderBin, [voice.effect, '--seed', String(seed), '--key-at', '2', '--rate', String(rate), '--speaker', voice.speaker,
                               '--volume', String(voice.volume), '--bits', '32f', '--quiet', '-o', wav]);
      const expected = wavFloats(wav).subarray(0, 2 * rate);
      const { page, problems } = await openPage(
        `?render=${voice.effect}&seed=${seed}&key-at=2&rate=${rate}&speaker=${voice.speaker}&volume=${voice.volume}`);
      await page.keyboard.press('Space');
      await waitFor(page, 'the capture to end', async () => (await state(page)) === 'captured', 20000);
      const c = await takeCapture(page);
      assert.equal(c.rate, rate);
      const got = floatsOf(c.samples).subarray(0, 2 * rate);
      assert.equal(got.length, expected.length);
      const a = new Uint32Array(got.buffer, got.byteOffset, got.length);
      const b = new Uint32Array(expected.buffer, expected.byteOffset, expected.length);
      const first = a.findIndex((v, i) => v !== b[i]);
      assert.equal(first, -1, `the first difference at sample ${first}: ${got[first]} against ${expected[first]}`);
      assert.ok(expected.some((v) => Math.abs(v) > 0.05), 'the effect sounds within its first 2 s');
      assert.deepEqual(problems, []);
      await page.close();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}

test('the speaker and volume controls come from the query string and stay in it', { timeout: 60000 }, async () => {
  const { page, problems } = await startMenu('?speaker=ideal&volume=30');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('speaker').value, document.getElementById('volume').value]),
                   ['ideal', '30']);
  await page.evaluate(() => {
    const slider = document.getElementById('volume');
    slider.value = '75';
    slider.dispatchEvent(new Event('input'));
  });
  const query = new URLSearchParams(new URL(page.url()).search);
  assert.equal(query.get('volume'), '75');
  assert.equal(query.get('speaker'), 'ideal');
  // Out of range or unknown: the defaults.
  const other = await openPage('?speaker=loud&volume=500');
  assert.deepEqual(await other.page.evaluate(() => [document.getElementById('speaker').value, document.getElementById('volume').value]),
                   ['pc', '100']);
  assert.deepEqual([...problems, ...other.problems], []);
  await other.page.close();
  await page.close();
});

test('an effect the page does not know is said on its status line', { timeout: 60000 }, async () => {
  const { page } = await openPage('?render=nosuch');
  await page.keyboard.press('Space');
  await waitFor(page, 'the error', async () => (await state(page)) === 'error');
  assert.equal(await status(page), "--render: 'nosuch' is not an effect");
  await page.close();
});
