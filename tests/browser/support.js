// What the status page tests share: the real engine as a child process, a headless
// Chromium, small WAV files, and bounded waits on the page.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const HOST = '127.0.0.1';
const PORT = 8766;
const ORIGIN = `http://${HOST}:${PORT}`;

const binary = process.env.QV7_BINARY;
const artifacts = process.env.QV7_ARTIFACTS || path.join(os.tmpdir(), 'qv7-browser-artifacts');
const appName = process.env.QV7_APP_NAME || 'QV7 Studio';
const appURL = process.env.QV7_APP_URL || 'https://qv7.studio/';
const chromiumPath = process.env.QV7_CHROMIUM || '/usr/bin/chromium';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One HTTP exchange with the engine from this process (no Origin header: a local program).
async function request(method, pathAndQuery, body) {
  const r = await fetch(ORIGIN + pathAndQuery, { method, body, signal: AbortSignal.timeout(20000) });
  const bytes = Buffer.from(await r.arrayBuffer());
  return { status: r.status, bytes };
}

async function health() {
  const r = await request('GET', '/health');
  return JSON.parse(r.bytes.toString('utf8'));
}

// Whether the port can be bound, the same test the engine makes at start.
function portFree() {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen(PORT, HOST, () => probe.close(() => resolve(true)));
  });
}

async function answers() {
  try {
    await fetch(ORIGIN + '/health', { signal: AbortSignal.timeout(1000) });
    return true;
  } catch {
    return false;
  }
}

// The engine in service mode, in the background (no browser of its own), on the real port.
class Engine {
  // Another program on the port (a left-over engine, another run of the tests on this
  // machine) gets some time to go away: the tests must talk to an engine of their own.
  static async start() {
    if (!binary) throw new Error('QV7_BINARY is not set');
    const deadline = Date.now() + 30000;
    for (;;) {
      while (!(await portFree())) {
        if (Date.now() > deadline) throw new Error(`port ${PORT} is held by another program`);
        await sleep(250);
      }
      const engine = Engine.spawn();
      if (await engine.serving()) return engine;
      // Exited at once: the port was taken again in the meantime (a second start in the
      // background exits silently).
      if (engine.running) {
        engine.child.kill('SIGKILL');
        throw new Error(`engine did not start within 20 s:\n${engine.output}`);
      }
      if (Date.now() > deadline) throw new Error(`engine exited at start:\n${engine.output}`);
    }
  }

  static spawn() {
    const engine = new Engine();
    engine.child = spawn(binary, ['--background'], { stdio: ['ignore', 'pipe', 'pipe'] });
    engine.output = '';
    engine.exited = new Promise((resolve) => engine.child.once('exit', (code) => resolve(code)));
    engine.child.stdout.setEncoding('utf8');
    engine.child.stderr.setEncoding('utf8');
    engine.child.stdout.on('data', (d) => { engine.output += d; });
    engine.child.stderr.on('data', (d) => { engine.output += d; });
    return engine;
  }

  // True once it has logged its start banner (only the program that holds the port does,
  // and it listens before it logs) and answers the status query; false if it exits first
  // or takes longer than 20 s.
  async serving() {
    const deadline = Date.now() + 20000;
    while (Date.now() < deadline) {
      if (!this.running) return false;
      if (this.output.includes(' en marcha · ') && (await answers())) return true;
      await sleep(50);
    }
    return false;
  }

  get running() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  // Resolves true when the process ends within the time given.
  async waitExit(ms) {
    return Promise.race([this.exited.then(() => true), sleep(ms).then(() => false)]);
  }

  // Asks it to quit the way the stop command does; kills it if it will not go.
  async stop() {
    if (!this.running) return;
    try {
      await request('POST', '/quit');
    } catch {
      // already going away
    }
    if (!(await this.waitExit(5000))) {
      this.child.kill('SIGKILL');
      await this.exited;
    }
  }
}

async function launchBrowser(extraArgs = []) {
  // playwright-core starts the browser with a fresh, empty profile folder of its own
  // (--user-data-dir) and removes it on close; the flags keep it off the network.
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  });
}

// A stereo 16-bit PCM WAV of a quiet 440 Hz tone.
function makeWAV({ seconds = 0.5, rate = 44100 } = {}) {
  const frames = Math.round(seconds * rate);
  const data = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; i++) {
    const v = Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate));
    data.writeInt16LE(v, i * 4);
    data.writeInt16LE(v, i * 4 + 2);
  }
  const h = Buffer.alloc(44);
  h.write('RIFF', 0, 'ascii');
  h.writeUInt32LE(36 + data.length, 4);
  h.write('WAVE', 8, 'ascii');
  h.write('fmt ', 12, 'ascii');
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20); // integer PCM
  h.writeUInt16LE(2, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * 4, 28);
  h.writeUInt16LE(4, 32);
  h.writeUInt16LE(16, 34);
  h.write('data', 36, 'ascii');
  h.writeUInt32LE(data.length, 40);
  return Buffer.concat([h, data]);
}

// A master request that declares a large body and then trickles it in, so that the
// engine stays busy for as long as the test wants. end() hangs up halfway.
function slowUpload(declared = 50_000_000) {
  const socket = net.connect(PORT, HOST);
  socket.on('error', () => {});
  socket.write(
    `POST /master?preset=club HTTP/1.1\r\nHost: ${HOST}:${PORT}\r\n` +
      `Content-Type: audio/wav\r\nContent-Length: ${declared}\r\n\r\n`,
  );
  const header = makeWAV({ seconds: 0.01 }).subarray(0, 44);
  socket.write(header);
  const timer = setInterval(() => socket.write(Buffer.alloc(512)), 100);
  return {
    end() {
      clearInterval(timer);
      socket.destroy();
    },
  };
}

// Waits until fn (run in the page) returns something truthy; bounded.
async function until(page, fn, arg, ms = 10000) {
  return page.waitForFunction(fn, arg, { timeout: ms, polling: 50 });
}

async function untilText(page, selector, text, ms = 10000) {
  try {
    await until(page, ([s, t]) => document.querySelector(s)?.textContent === t, [selector, text], ms);
  } catch (e) {
    const seen = await page.textContent(selector).catch(() => '(none)');
    throw new Error(`${selector} did not read ${JSON.stringify(text)} within ${ms} ms; ` +
                    `it reads ${JSON.stringify(seen)}`);
  }
}

async function screenshot(page, name) {
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, `${name}.png`), fullPage: true });
}

// The pill, the headline block and the dot as the user sees them.
async function view(page) {
  return page.evaluate(() => {
    const dot = document.querySelector('#pill .dot');
    const st = getComputedStyle(dot);
    return {
      pill: document.getElementById('pillTxt').textContent,
      head: document.getElementById('head').textContent,
      lead: document.getElementById('lead').textContent,
      barShown: getComputedStyle(document.getElementById('dl')).display !== 'none',
      ver: document.getElementById('ver').textContent,
      renders: document.getElementById('renders').textContent,
      dotColour: st.backgroundColor,
      dotAnimation: st.animationName === 'none' ? 'none' : st.animationDuration,
    };
  });
}

// Counts the page's own requests by method and path.
function trackRequests(page) {
  const seen = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    seen.push({ method: r.method(), path: u.pathname, at: Date.now(), ended: null, request: r });
  });
  const end = (r) => {
    const entry = seen.find((e) => e.request === r);
    if (entry) entry.ended = Date.now();
  };
  page.on('requestfinished', end);
  page.on('requestfailed', end);
  return seen;
}

// Waits, bounded, until `count` requests for `path` have ended after index `from` of a
// trackRequests list; returns them.
async function requestsEnded(seen, from, path, count, ms = 15000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const ended = seen.slice(from).filter((r) => r.path === path && r.ended !== null);
    if (ended.length >= count) return seen.slice(from).filter((r) => r.path === path);
    if (Date.now() > deadline) {
      throw new Error(`${ended.length} of ${count} requests for ${path} within ${ms} ms`);
    }
    await sleep(50);
  }
}

module.exports = {
  ORIGIN,
  appName,
  appURL,
  Engine,
  health,
  launchBrowser,
  makeWAV,
  request,
  requestsEnded,
  screenshot,
  sleep,
  slowUpload,
  trackRequests,
  until,
  untilText,
  view,
};
