// The page around the program (speakerfx.js): the screen as text, the keys as
// PC codes, the controls in the query string, and the AudioWorklet that plays
// the speaker. The program reaches all of it through Module.page.
'use strict';

(() => {
  const screenElement = document.getElementById('screen');
  const statusElement = document.getElementById('status');
  const speakerControl = document.getElementById('speaker');
  const volumeControl = document.getElementById('volume');
  const volumeShown = document.getElementById('volume-shown');

  const query = new URLSearchParams(location.search);
  const speakers = ['pc', 'ideal'];
  const speaker = speakers.includes(query.get('speaker')) ? query.get('speaker') : 'pc';
  const volumeText = query.get('volume');
  let volume = /^\d{1,3}$/.test(volumeText || '') && Number(volumeText) <= 100 ? Number(volumeText) : 100;
  speakerControl.value = speaker;
  volumeControl.value = String(volume);
  volumeShown.value = String(volume);

  // The controls live in the query string, so a link keeps them.
  function keepInQuery() {
    const q = new URLSearchParams(location.search);
    q.set('speaker', speakerControl.value);
    q.set('volume', volumeControl.value);
    history.replaceState(null, '', '?' + q.toString());
  }
  volumeControl.addEventListener('input', () => {
    volume = Number(volumeControl.value);
    volumeShown.value = volumeControl.value;
    keepInQuery();
  });
  volumeControl.addEventListener('change', () => volumeControl.blur());
  // A new voice is a new speaker pipeline: the page starts again with it.
  speakerControl.addEventListener('change', () => {
    keepInQuery();
    location.reload();
  });

  // What the tests look at: long tasks, the program's state, the worklet's capture.
  const test = { longTasks: [], state: 'waiting', errors: [], capture: null };
  window.speakerfxPage = test;
  test.startCapture = () => { test.capture = null; test.node.port.postMessage({ type: 'capture' }); };
  test.takeCapture = () => test.node.port.postMessage({ type: 'take-capture' });
  if (typeof PerformanceObserver !== 'undefined' &&
      (PerformanceObserver.supportedEntryTypes || []).includes('longtask')) {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) test.longTasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ entryTypes: ['longtask'] });
  }

  // The screen: 25 rows of text, runs of one attribute in one span.
  const rows = [];
  const drawnRows = [];
  for (let r = 0; r < 25; r++) {
    const row = document.createElement('div');
    screenElement.appendChild(row);
    rows.push(row);
    drawnRows.push('');
  }
  function classesOf(attr, cursor) {
    let c = 'f' + (attr & 15) + ' b' + ((attr >> 4) & 7);
    if (attr & 0x80) c += ' blink';
    if (cursor) c += ' cursor';
    return c;
  }
  function draw(cells, cursorColumn, cursorRow, cursorShown) {
    for (let r = 0; r < 25; r++) {
      const line = cells.subarray(r * 80, r * 80 + 80);
      const cursorAt = cursorShown && r === cursorRow ? cursorColumn : -1;
      const key = line.join(',') + ':' + cursorAt;
      if (key === drawnRows[r]) continue;
      drawnRows[r] = key;
      const row = rows[r];
      row.textContent = '';
      let c = 0;
      while (c < 80) {
        const attr = line[c] & 0xff;
        let end = c + 1;
        if (c !== cursorAt) while (end < 80 && end !== cursorAt && (line[end] & 0xff) === attr) end++;
        let text = '';
        for (let k = c; k < end; k++) text += String.fromCodePoint(line[k] >>> 8);
        const span = document.createElement('span');
        span.className = classesOf(attr, c === cursorAt);
        span.textContent = text;
        row.appendChild(span);
        c = end;
      }
    }
  }

  // Keys as a PC keyboard gives them: a character's code page 437 byte, or 0
  // and the scan code. Columns: plain, Shift, Ctrl, Alt.
  const scanCodes = {
    F11: [133, 135, 137, 139], F12: [134, 136, 138, 140],
    ArrowUp: [72, 72, 141, 152], ArrowDown: [80, 80, 145, 160],
    ArrowLeft: [75, 75, 115, 155], ArrowRight: [77, 77, 116, 157],
    Home: [71, 71, 119, 151], End: [79, 79, 117, 159],
    PageUp: [73, 73, 132, 153], PageDown: [81, 81, 118, 161],
    Insert: [82, 82, 146, 162], Delete: [83, 83, 147, 163],
  };
  for (let i = 1; i <= 10; i++) scanCodes['F' + i] = [58 + i, 83 + i, 93 + i, 103 + i];
  const letterScan = {};
  ['QWERTYUIOP', 'ASDFGHJKL', 'ZXCVBNM'].forEach((row, k) => {
    const first = [16, 30, 44][k];
    for (let i = 0; i < row.length; i++) letterScan['Key' + row[i]] = first + i;
  });
  let fromUnicode = new Map();

  function codesFor(e) {
    const column = e.altKey ? 3 : e.ctrlKey ? 2 : e.shiftKey ? 1 : 0;
    if (e.key in scanCodes) return [0, scanCodes[e.key][column]];
    if (e.key === 'Enter') return [13];
    if (e.key === 'Escape') return [27];
    if (e.key === 'Backspace') return [8];
    if (e.key === 'Tab') return e.shiftKey ? [0, 15] : [9];
    if (e.altKey && e.code in letterScan) return [0, letterScan[e.code]];
    if (e.altKey && /^Digit\d$/.test(e.code)) return [0, 120 + (Number(e.code[5]) + 9) % 10];
    if (e.ctrlKey && /^Key[A-Z]$/.test(e.code)) return [e.code.charCodeAt(3) - 64];
    if ([...e.key].length !== 1) return null;
    const cp = e.key.codePointAt(0);
    if (cp < 128) return [cp];
    return fromUnicode.has(cp) ? [fromUnicode.get(cp)] : null;
  }

  // The program's view of the page.
  const keys = [];
  let waker = null;
  function wake() {
    if (waker) { const w = waker; waker = null; w(); }
  }
  let node = null;
  let stream = 0;
  let played = 0;

  const page = {
    keyWaiting: () => keys.length > 0,
    takeKey: () => (keys.length > 0 ? keys.shift() : -1),
    nextEvent: () => new Promise((resolve) => { waker = resolve; }),
    startStream: () => {
      stream += 1;
      played = 0;
      node.port.postMessage({ type: 'start', stream });
    },
    handOn: (samples) => node.port.postMessage({ type: 'samples', samples }, [samples.buffer]),
    replaceFrom: (from, samples) => node.port.postMessage({ type: 'replace', from, samples }, [samples.buffer]),
    playedSamples: () => played,
    draw,
    setCodePage: (glyphs) => {
      fromUnicode = new Map();
      for (let b = 255; b >= 1; b--) fromUnicode.set(glyphs[b], b);
    },
    volumePercent: () => volume,
    announce: (state, message) => {
      test.state = state;
      statusElement.textContent = message;
      if (state === 'error') test.errors.push(message);
    },
  };

  function onPlayed(m) {
    if (m.type === 'played' && m.stream === stream) {
      played = m.played;
      wake();
    } else if (m.type === 'capture') {
      test.capture = m;
    }
  }

  // The browser lets sound start only after a gesture: the first key (or
  // click) creates the audio and starts the program; that key is not passed on.
  // Esc is no gesture to the browser: the page then waits for another key.
  let context = null;
  let starting = false;
  let started = false;
  async function start() {
    if (starting || started) return;
    starting = true;
    statusElement.textContent = 'Starting…';
    try {
      if (!context) {
        const rate = Number(query.get('rate')) || undefined;
        context = new AudioContext(rate ? { sampleRate: rate, latencyHint: 'interactive' } : { latencyHint: 'interactive' });
        await context.audioWorklet.addModule('speaker_worklet.js');
        node = new AudioWorkletNode(context, 'speaker-output', { numberOfInputs: 0, outputChannelCount: [1] });
        node.port.onmessage = (event) => onPlayed(event.data);
        node.connect(context.destination);
        test.context = context;
        test.node = node;
      }
      await Promise.race([context.resume(), new Promise((r) => setTimeout(r, 500))]);
      if (context.state !== 'running') {
        statusElement.textContent = 'Press a key to start';
        starting = false;
        return;
      }
      const module = await createSpeakerfx({ page });
      const args = ['--rate', String(context.sampleRate), '--speaker', speaker, '--volume', String(volume)];
      if (query.has('render')) {
        node.port.postMessage({ type: 'capture' });
        args.push('--render', query.get('render'), '--seed', query.get('seed') || '0', '--key-at', query.get('key-at') || '5');
      }
      started = true;
      test.state = 'running';
      statusElement.textContent = '';
      module.callMain(args);
    } catch (error) {
      test.state = 'error';
      test.errors.push(String(error));
      // From file:// most browsers refuse the worklet and the .wasm beside the page.
      const hint = location.protocol === 'file:' ? ' (serve the folder, e.g. python3 -m http.server)' : '';
      statusElement.textContent = 'The page cannot play: ' + error + hint;
    }
    starting = false;
  }

  document.addEventListener('keydown', (e) => {
    if (e.target instanceof HTMLSelectElement || e.target instanceof HTMLInputElement) return;
    if (e.metaKey) return;
    // Copying a selection of the screen stays the browser's.
    if (e.ctrlKey && e.key === 'c' && String(window.getSelection())) return;
    if (!started) {
      e.preventDefault();
      start();
      return;
    }
    // A context the browser suspended (the device went away, the tab slept) comes back with a key.
    if (context.state === 'suspended') context.resume();
    const codes = codesFor(e);
    if (!codes) return;
    e.preventDefault();
    node.port.postMessage({ type: 'mark' });
    keys.push(...codes);
    wake();
  });
  screenElement.addEventListener('pointerdown', () => { if (!started) start(); });
  window.addEventListener('error', (e) => test.errors.push(String(e.message)));
})();
