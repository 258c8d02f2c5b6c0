// The status page in a real browser against the real engine: what a user sees while the
// engine starts, works, disappears, comes back and is switched off.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {
  ORIGIN, appName, appURL, Engine, health, launchBrowser, makeWAV, request, requestsEnded,
  screenshot, sleep, slowUpload, trackRequests, until, untilText, view,
} = require('./support');

const ACCENT = 'rgb(200, 245, 59)';
const WARN = 'rgb(255, 181, 71)';
const ERROR = 'rgb(255, 93, 93)';
const DIM = 'rgb(139, 147, 155)';

let browser;
let engine;
let context;

test.before(async () => {
  browser = await launchBrowser();
});

test.after(async () => {
  await browser?.close();
});

test.beforeEach(async () => {
  engine = await Engine.start();
  context = await browser.newContext({ viewport: { width: 900, height: 1100 } });
});

test.afterEach(async () => {
  await context?.close();
  await engine?.stop();
});

async function openPage(path = '/') {
  const page = await context.newPage();
  await page.goto(ORIGIN + path);
  return page;
}

async function master(preset) {
  const q = preset === undefined ? '' : `?preset=${encodeURIComponent(preset)}`;
  return request('POST', '/master' + q, makeWAV());
}

const logRows = (page) =>
  page.$$eval('#log > div', (rows) => rows.map((r) => r.textContent));

test('document head, fixed texts and the link to the web application', async () => {
  const page = await openPage('/panel');
  await untilText(page, '#pillTxt', 'LISTO');
  const doc = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    charset: document.characterSet,
    viewport: document.querySelector('meta[name=viewport]')?.content,
    title: document.title,
    external: [...document.querySelectorAll('[src], link[href]')].map((e) => e.outerHTML),
    modes: [...document.querySelectorAll('.modes > *')].map((m) => m.innerText.split('\n')),
    steps: [...document.querySelectorAll('ol li')].map((li) => li.textContent),
    headings: [...document.querySelectorAll('h1, h3')].map((h) => h.textContent),
    quit: document.getElementById('quit').textContent,
    body: document.body.innerText,
  }));
  assert.equal(doc.lang, 'es');
  assert.equal(doc.charset, 'UTF-8');
  assert.equal(doc.viewport, 'width=device-width,initial-scale=1');
  assert.equal(doc.title, 'QV7 Render Engine');
  assert.deepEqual(doc.external, [], 'the page loads nothing else');
  assert.deepEqual(doc.modes, [
    ['CLUB', '−9 LUFS · −1 dBTP'],
    ['STREAMING', '−14 LUFS · −1 dBTP'],
    ['DINÁMICO', '−12 LUFS · −1 dBTP'],
    ['LOUD / DJ', '−7,5 LUFS · −0,8 dBTP'],
  ]);
  assert.equal(doc.steps.length, 3);
  doc.steps.forEach((s, i) => assert.ok(s.startsWith(`0${i + 1}`), s));
  assert.ok(doc.steps[0].includes(appName), doc.steps[0]);
  assert.ok(doc.steps[1].includes('QV7 LOCAL'), doc.steps[1]);
  assert.deepEqual(doc.headings, ['QV7 RENDER ENGINE', 'MODOS', 'ACTIVIDAD']);
  assert.equal(doc.quit, 'APAGAR MOTOR');
  assert.ok(doc.body.includes('QV7RenderEngine.exe'));

  const link = await page.$eval('a.primary', (a) => ({
    href: a.getAttribute('href'), target: a.target, rel: a.rel, text: a.textContent,
  }));
  assert.deepEqual(link, {
    href: appURL, target: '_blank', rel: 'noopener noreferrer',
    text: `ABRIR ${appName.toLocaleUpperCase('es')}`,
  });
  await screenshot(page, 'document');
});

test('loading, then ready with version and counter; polls one at a time, uncached', async () => {
  const page = await context.newPage();
  const requests = trackRequests(page);
  // Hold the first status answer back so that the loading state can be seen.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  let first = true;
  await page.route('**/health', async (route) => {
    if (first) {
      first = false;
      await held;
    }
    await route.continue();
  });
  await page.goto(ORIGIN + '/');
  assert.deepEqual(await view(page), {
    pill: 'CONECTANDO', head: 'Comprobando el motor…', lead: '', barShown: false, ver: '',
    renders: '0', dotColour: DIM, dotAnimation: 'none',
  });
  await screenshot(page, 'loading');
  release();

  await untilText(page, '#pillTxt', 'LISTO');
  const ready = await view(page);
  assert.equal(ready.head, 'El motor está listo');
  assert.match(ready.lead, /Chrome/);
  assert.equal(ready.barShown, false);
  assert.equal(ready.ver, 'v2.1.0');
  assert.equal(ready.renders, '0');
  assert.equal(ready.dotColour, ACCENT);
  assert.equal(ready.dotAnimation, '2s');
  const rows = await logRows(page);
  assert.match(rows[0], /^\d\d:\d\d:\d\dQV7 RENDER ENGINE 2\.1\.0 en marcha · tu audio no sale de este PC$/);

  const done = await master('club');
  assert.equal(done.status, 200, done.bytes.toString());
  await untilText(page, '#renders', '1');
  await screenshot(page, 'ready');
  await page.unroute('**/health');

  // Polling: never two status requests at once, and each one asks past the cache (the
  // 800 ms between rounds is checked on the page's own clock below).
  const polls = await requestsEnded(requests, requests.length, '/health', 3);
  for (const p of polls) {
    assert.equal(p.method, 'GET');
    const headers = await p.request.allHeaders();
    assert.equal(headers['cache-control'], 'no-cache', 'fetch with the cache switched off');
  }
  for (let i = 1; i < polls.length; i++) {
    const previous = polls[i - 1];
    assert.ok(previous.ended !== null && previous.ended <= polls[i].at,
              'a poll starts only after the previous one has ended');
  }
});

test('busy while a master upload is under way, ready after it', async () => {
  const page = await openPage();
  await untilText(page, '#pillTxt', 'LISTO');
  const upload = slowUpload();
  try {
    await untilText(page, '#pillTxt', 'MASTERIZANDO');
    const busy = await view(page);
    assert.equal(busy.head, 'Masterizando tu WAV…');
    assert.ok(busy.lead.includes(appName), busy.lead);
    assert.equal(busy.barShown, true);
    assert.equal(busy.dotColour, WARN);
    assert.equal(busy.dotAnimation, '1s');
    // The bar: a 30 % segment that slides and starts over every 1.4 s.
    const bar = await page.evaluate(async () => {
      const seg = document.querySelector('#dl .bar > *');
      const track = seg.parentElement.getBoundingClientRect().width;
      const x0 = seg.getBoundingClientRect().left;
      await new Promise((r) => setTimeout(r, 200));
      return {
        share: seg.getBoundingClientRect().width / track,
        moved: seg.getBoundingClientRect().left !== x0,
        duration: getComputedStyle(seg).animationDuration,
      };
    });
    assert.ok(Math.abs(bar.share - 0.3) < 0.01, `segment ${bar.share} of the bar`);
    assert.equal(bar.moved, true);
    assert.equal(bar.duration, '1.4s');
    await screenshot(page, 'busy');
  } finally {
    upload.end();
  }
  await untilText(page, '#pillTxt', 'LISTO');
  assert.equal((await view(page)).barShown, false);
});

// A master long enough to watch: ten minutes of tone, sent whole at once (and given as
// long as a loaded machine needs).
async function longMaster() {
  const r = await fetch(ORIGIN + '/master?preset=club', {
    method: 'POST', body: makeWAV({ seconds: 600 }), signal: AbortSignal.timeout(300000),
  });
  return { status: r.status, bytes: Buffer.from(await r.arrayBuffer()) };
}

test('busy with a figure: a determinate fill, the percentage, then the time left', async () => {
  // The page's clock runs as the real one, and is moved on by hand for the estimate below, so
  // that a master faster than the estimate's few seconds still gets one.
  await context.clock.install();
  const page = await openPage();
  const requests = trackRequests(page);
  await untilText(page, '#pillTxt', 'LISTO');
  const done = longMaster();
  try {
    await until(page, () => /^\d+ %$/.test(document.getElementById('pctNum').textContent) &&
                             !document.getElementById('pct').hidden, undefined, 60000);
    // The sliding segment turns into the fill through a width transition: the fill is
    // judged once it has caught up with the figure (a bounded wait; it never does if the
    // width does not follow the figure).
    await until(page, () => {
      const seg = document.querySelector('#dl .bar > i');
      const share = seg.getBoundingClientRect().width / seg.parentElement.getBoundingClientRect().width;
      const percent = Number(document.getElementById('pctNum').textContent.split(' ')[0]);
      return Math.abs(share * 100 - percent) < 25;
    }, undefined, 10000);
    const fill = await page.evaluate(() => {
      const seg = document.querySelector('#dl .bar > i');
      const track = seg.parentElement.getBoundingClientRect();
      const box = seg.getBoundingClientRect();
      return {
        shown: getComputedStyle(document.getElementById('dl')).display !== 'none',
        pct: document.getElementById('pctNum').textContent,
        animation: getComputedStyle(seg).animationName,
        fromLeft: box.left - track.left,
        share: box.width / track.width,
      };
    });
    assert.equal(fill.shown, true);
    assert.equal(fill.animation, 'none');
    assert.equal(fill.fromLeft, 0);
    const percent = Number(fill.pct.split(' ')[0]);
    assert.ok(percent >= 0 && percent < 100, fill.pct);
    // The fill follows the figure (within its transition and one poll).
    assert.ok(Math.abs(fill.share * 100 - percent) < 25, `${fill.share} for ${fill.pct}`);
    await screenshot(page, 'busy-progress');
    // The estimate comes once a tenth of the work has gone by over a few seconds: once the
    // figure has moved on by more than a tenth, the page's clock jumps three seconds ahead, so
    // that the next figure comes "later" on it however fast the master runs.
    await until(page, (first) => Number(document.getElementById('pctNum').textContent.split(' ')[0]) >=
                                 first + 12, percent, 60000);
    await page.clock.fastForward(3000);
    await until(page, () => /^quedan unos \d+ (s|min)$/.test(document.getElementById('eta').textContent),
                undefined, 60000);
    await screenshot(page, 'busy-progress-eta');
    // A later figure is never smaller.
    const later = Number((await page.textContent('#pctNum')).split(' ')[0]);
    assert.ok(later >= percent, `${later} after ${percent}`);
  } finally {
    const r = await done;
    assert.equal(r.status, 200, r.bytes.toString());
  }
  await untilText(page, '#pillTxt', 'LISTO');
  assert.equal((await view(page)).barShown, false);
  assert.equal(await page.evaluate(() => document.getElementById('pct').hidden), true);

  // Rounds: the progress query follows a busy status query and ends before the next round.
  const asked = requests.filter((r) => r.path === '/progress' && r.ended !== null);
  assert.ok(asked.length >= 2, `${asked.length} progress queries`);
  for (const p of asked) {
    const i = requests.indexOf(p);
    const before = requests[i - 1];
    assert.equal(before.path, '/health');
    assert.ok(before.ended !== null && before.ended <= p.at, 'one request at a time');
    const headers = await p.request.allHeaders();
    assert.equal(headers['cache-control'], 'no-cache');
    const next = requests[i + 1];
    if (next) {
      assert.equal(next.path, '/health');
      assert.ok(p.ended <= next.at, 'the next round starts after the progress query ended');
    }
  }
});

// The page's clock is paused and moved by hand, so the 800 ms between the end of one round
// and the start of the next is decided on that clock, whatever the machine's speed. The page
// counts the rounds it has scheduled; a round is scheduled only once the one before has ended.
test('rounds start 800 ms after the previous round ended, idle and busy', async () => {
  await context.clock.install({ time: 0 });
  await context.clock.pauseAt(1000);
  await context.addInitScript(() => {
    const schedule = window.setTimeout;
    window.qv7Rounds = 0;
    window.setTimeout = function (fn, ms, ...rest) {
      if (ms === 800) window.qv7Rounds += 1;
      return schedule.call(this, fn, ms, ...rest);
    };
  });
  const page = await context.newPage();
  const requests = trackRequests(page);
  await page.goto(ORIGIN + '/');

  let scheduled = 0;
  // One round: wait until the page has scheduled the next, see that nothing is asked 799 ms
  // later, and that the round starts at 800 ms.
  async function nextRound() {
    scheduled += 1;
    await waitFor(async () => (await page.evaluate(() => window.qv7Rounds)) >= scheduled,
                  `round ${scheduled} scheduled`);
    const before = requests.length;
    await page.clock.runFor(799);
    await page.evaluate(() => 0);
    await sleep(200);
    assert.equal(requests.length, before, `a request 799 ms after round ${scheduled} ended`);
    await page.clock.runFor(1);
    await waitFor(() => requests.length > before, `round ${scheduled + 1} started`);
  }
  async function waitFor(predicate, what, ms = 60000) {
    const deadline = Date.now() + ms;
    while (!(await predicate())) {
      if (Date.now() > deadline) throw new Error(`${what}: not within ${ms} ms`);
      await sleep(50);
    }
  }

  for (let i = 0; i < 3; i++) await nextRound();
  const polled = () => requests.filter((r) => r.path === '/health' || r.path === '/progress');
  assert.deepEqual(polled().map((r) => r.path), ['/health', '/health', '/health', '/health']);

  const upload = slowUpload();
  try {
    // Busy rounds ask for the progress right after the status; the next round still waits
    // 800 ms after the progress query has ended.
    const progressQueries = () => requests.filter((r) => r.path === '/progress').length;
    for (let i = 0; i < 40 && progressQueries() < 3; i++) await nextRound();
    await nextRound();
    assert.ok(progressQueries() >= 3, `${progressQueries()} progress queries`);
    const paths = polled().map((r) => r.path);
    paths.forEach((p, i) => {
      if (p === '/progress') assert.equal(paths[i - 1], '/health', paths.join(' '));
    });
  } finally {
    upload.end();
  }
});

test('busy against an engine without the progress query: the sliding segment stays', async () => {
  const page = await openPage();
  let asked = 0;
  // An engine of an earlier version answers the unknown path with 404.
  await page.route('**/progress', (route) => {
    asked += 1;
    return route.fulfill({ status: 404, contentType: 'application/json', body: '{"error":"not found"}' });
  });
  await untilText(page, '#pillTxt', 'LISTO');
  const upload = slowUpload();
  try {
    await untilText(page, '#pillTxt', 'MASTERIZANDO');
    const deadline = Date.now() + 10000;
    while (asked < 2 && Date.now() < deadline) await sleep(50);
    assert.ok(asked >= 2, `${asked} progress queries`);
    const bar = await page.evaluate(() => {
      const seg = document.querySelector('#dl .bar > i');
      return {
        className: seg.parentElement.className,
        animation: getComputedStyle(seg).animationName,
        duration: getComputedStyle(seg).animationDuration,
        pctHidden: document.getElementById('pct').hidden,
      };
    });
    assert.deepEqual(bar, { className: 'bar', animation: 'slide', duration: '1.4s', pctHidden: true });
    await screenshot(page, 'busy-no-progress-route');
  } finally {
    upload.end();
  }
  await untilText(page, '#pillTxt', 'LISTO');
});

test('no engine when it stops, ready again when it comes back, without reload', async () => {
  const page = await openPage();
  await untilText(page, '#pillTxt', 'LISTO');
  await page.evaluate(() => { window.sameDocument = true; });
  const before = await logRows(page);

  await engine.stop();
  await untilText(page, '#pillTxt', 'SIN CONEXIÓN');
  const gone = await view(page);
  assert.equal(gone.head, 'No se encuentra el motor');
  assert.match(gone.lead, /«QV7 Render Engine»/);
  assert.equal(gone.barShown, false);
  assert.equal(gone.dotColour, ERROR);
  assert.equal(gone.dotAnimation, 'none');
  assert.equal(gone.ver, 'v2.1.0', 'the last version stays');
  assert.deepEqual(await logRows(page), before, 'the last activity stays');
  await screenshot(page, 'no-engine');

  engine = await Engine.start();
  await untilText(page, '#pillTxt', 'LISTO');
  assert.equal(await page.evaluate(() => window.sameDocument), true);
  assert.equal((await view(page)).head, 'El motor está listo');
  await screenshot(page, 'back');
});

test('switch-off: declining keeps polling; confirming shows APAGADO and stops polling', async () => {
  const page = await openPage();
  const requests = trackRequests(page);
  await untilText(page, '#pillTxt', 'LISTO');

  const questions = [];
  page.once('dialog', async (d) => {
    questions.push([d.type(), d.message()]);
    await d.dismiss();
  });
  await page.click('#quit');
  assert.equal(questions.length, 1);
  assert.equal(questions[0][0], 'confirm');
  assert.match(questions[0][1], /QV7 Render Engine/);
  assert.ok(questions[0][1].includes('QV7 LOCAL') && questions[0][1].includes(appName),
            questions[0][1]);
  await requestsEnded(requests, requests.length, '/health', 2); // polling goes on
  assert.equal(requests.filter((r) => r.path === '/quit').length, 0);
  assert.equal((await view(page)).pill, 'LISTO');
  assert.ok(engine.running);

  page.once('dialog', (d) => d.accept());
  await page.click('#quit');
  await untilText(page, '#pillTxt', 'APAGADO');
  const off = await view(page);
  assert.equal(off.head, 'Motor apagado');
  assert.match(off.lead, /«QV7 Render Engine»/);
  assert.equal(off.dotColour, ERROR);
  assert.equal(off.dotAnimation, 'none');
  const quits = requests.filter((r) => r.path === '/quit');
  assert.equal(quits.length, 1);
  assert.equal(quits[0].method, 'POST');
  assert.ok(await engine.waitExit(10000), 'the engine went away');
  await screenshot(page, 'switched-off');

  const afterOff = requests.length;
  await sleep(2000);
  assert.deepEqual(requests.slice(afterOff).map((r) => `${r.method} ${r.path}`), [],
                   'no request after the switch-off');
  assert.equal((await view(page)).pill, 'APAGADO');
});

test('a message with markup characters is shown as plain text', async () => {
  const page = await openPage();
  await untilText(page, '#pillTxt', 'LISTO');
  const r = await master('<b>x</b>&amp;');
  assert.equal(r.status, 200, r.bytes.toString());
  await until(page, () => document.getElementById('log').textContent.includes('<B>X</B>&AMP;'));
  const shown = await page.evaluate(() => {
    const log = document.getElementById('log');
    return {
      row: [...log.children].find((r) => r.textContent.includes('<B>')).innerText,
      elements: [...log.querySelectorAll('*')].map((e) => e.tagName + '.' + e.className),
    };
  });
  assert.match(shown.row, /^\d\d:\d\d:\d\d\s+Masterizando 0\.5 s · 44100 Hz · <B>X<\/B>&AMP; \.\.\.$/);
  assert.ok(shown.elements.every((e) => e === 'DIV.' || e === 'SPAN.t'), shown.elements.join());
  await screenshot(page, 'markup');
});

test('activity keeps a scrolled-up position and follows at the end', async () => {
  const page = await openPage();
  const requests = trackRequests(page);
  await untilText(page, '#pillTxt', 'LISTO');
  // Each master logs two lines; 21 of them push the list past its 40 entries.
  for (let i = 1; i <= 21; i++) assert.equal((await master(`p${i}`)).status, 200);
  const newestIs = (marker) =>
    until(page, (m) => {
      const rows = document.querySelectorAll('#log > div');
      return [...rows].slice(-2).some((r) => r.textContent.includes(m));
    }, marker);
  await newestIs('· P21 ...');
  const full = await page.evaluate(() => {
    const log = document.getElementById('log');
    return { rows: log.children.length, gap: log.scrollHeight - log.scrollTop - log.clientHeight,
             height: log.clientHeight, scrollable: log.scrollHeight > log.clientHeight };
  });
  assert.equal(full.rows, 40);
  assert.ok(full.scrollable && full.height <= 180, JSON.stringify(full));
  assert.ok(full.gap < 1, 'a list at its end follows the new entries');

  // Scrolled up: new entries arrive and the position stays.
  await page.$eval('#log', (l) => { l.scrollTop = 40; });
  assert.equal((await master('p22')).status, 200);
  await newestIs('· P22 ...');
  await requestsEnded(requests, requests.length, '/health', 1); // and once more
  assert.equal(await page.$eval('#log', (l) => l.scrollTop), 40);
  await screenshot(page, 'scrolled-up');

  // Within 20 px of the end counts as at the end.
  await page.$eval('#log', (l) => { l.scrollTop = l.scrollHeight - l.clientHeight - 15; });
  assert.equal((await master('p23')).status, 200);
  await newestIs('· P23 ...');
  await until(page, () => {
    const l = document.getElementById('log');
    return l.scrollHeight - l.scrollTop - l.clientHeight < 1;
  });
  await screenshot(page, 'followed');
});

test('null activity and a zero counter, answers that are no status', async () => {
  const page = await context.newPage();
  let answer = null;
  await page.route('**/health', async (route) => {
    if (answer) await route.fulfill(answer);
    else await route.continue();
  });
  await page.goto(ORIGIN + '/');
  await untilText(page, '#pillTxt', 'LISTO');
  assert.ok((await logRows(page)).length >= 1);

  const status = await health();
  answer = { status: 200, contentType: 'application/json',
             body: JSON.stringify({ ...status, activity: null, renders: 0 }) };
  await until(page, () => document.querySelectorAll('#log > div').length === 0);
  assert.equal((await view(page)).renders, '0');

  for (const body of ['<html>no json</html>', '']) {
    answer = { status: 200, contentType: 'application/json', body };
    await untilText(page, '#pillTxt', 'SIN CONEXIÓN');
    answer = null;
    await untilText(page, '#pillTxt', 'LISTO');
  }
});

test('the modes grid has two columns below 620 px and four from there on', async () => {
  const columns = async (width) => {
    const page = await context.newPage();
    await page.setViewportSize({ width, height: 1100 });
    await page.goto(ORIGIN + '/');
    await untilText(page, '#pillTxt', 'LISTO');
    const tops = await page.$$eval('.modes > *', (tiles) =>
      tiles.map((t) => Math.round(t.getBoundingClientRect().top)));
    const column = await page.$eval('.wrap', (w) => w.getBoundingClientRect().width -
      parseFloat(getComputedStyle(w).paddingLeft) - parseFloat(getComputedStyle(w).paddingRight));
    return { page, perRow: tops.filter((t) => t === tops[0]).length, column };
  };
  const narrow = await columns(619);
  assert.equal(narrow.perRow, 2);
  await screenshot(narrow.page, 'narrow-619');
  const wide = await columns(620);
  assert.equal(wide.perRow, 4);
  const large = await columns(1400);
  assert.equal(large.perRow, 4);
  assert.equal(large.column, 760, 'the column is at most 760 px wide');
  await screenshot(large.page, 'wide-1400');
});

test('a page under a name of its own that points at the engine reads nothing', async () => {
  // DNS rebinding: the browser resolves a foreign name to 127.0.0.1, so the page's own
  // requests are same-origin and carry no Origin header; only their Host gives them away.
  const rebound = await launchBrowser(['--host-resolver-rules=MAP rebind.test 127.0.0.1']);
  try {
    const before = await health();
    const page = await rebound.newPage();
    const answer = await page.goto('http://rebind.test:8766/');
    assert.equal(answer.status(), 403);
    assert.equal(await answer.text(), '{"error":"origin"}');
    assert.equal(answer.headers()['access-control-allow-origin'], undefined);
    const reads = await page.evaluate(async () => {
      const out = [];
      for (const path of ['/health', '/panel', '/']) {
        const r = await fetch(path);
        out.push([r.status, await r.text()]);
      }
      return out;
    });
    for (const [status, body] of reads) {
      assert.equal(status, 403);
      assert.equal(body, '{"error":"origin"}');
    }
    await screenshot(page, 'rebound-name');
    // The engine's own name still shows the page in the same browser; nothing was logged.
    const own = await rebound.newPage();
    await own.goto(ORIGIN + '/');
    await untilText(own, '#pillTxt', 'LISTO');
    const after = await health();
    assert.deepEqual(after.activity, before.activity);
  } finally {
    await rebound.close();
  }
});

test('the page runs under its own content security policy and cannot be framed', async () => {
  const page = await context.newPage();
  const refusals = [];
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) refusals.push(m.text()); });
  await page.goto(ORIGIN + '/');
  await untilText(page, '#pillTxt', 'LISTO');
  assert.equal((await view(page)).head, 'El motor está listo');
  assert.deepEqual(refusals, []);

  // Another local page puts it in a frame, as a see-through layer over a button of its own.
  const http = require('node:http');
  const framing = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    res.end('<!doctype html><p>gana un premio</p>' +
            `<iframe id="f" src="${ORIGIN}/" style="opacity:.5" width="800" height="600"></iframe>`);
  });
  await new Promise((resolve) => framing.listen(4177, '127.0.0.1', resolve));
  try {
    const attacker = await context.newPage();
    await attacker.goto('http://127.0.0.1:4177/');
    await sleep(1500);
    const frame = attacker.frames().find((f) => f !== attacker.mainFrame());
    const quitInFrame = frame ? await frame.$('#quit').catch(() => null) : null;
    assert.equal(quitInFrame, null, 'the switch-off button must not load inside a frame');
    await screenshot(attacker, 'framed');
  } finally {
    framing.close();
  }
  assert.ok(engine.running);
});

test('a switch-off the engine refuses leaves the page saying so', async () => {
  // The page under the name localhost: its requests carry an origin the engine refuses.
  const page = await context.newPage();
  await page.goto(`http://localhost:${new URL(ORIGIN).port}/`);
  await untilText(page, '#pillTxt', 'LISTO');
  page.once('dialog', (d) => d.accept());
  await page.click('#quit');
  await untilText(page, '#pillTxt', 'NO APAGADO');
  const shown = await view(page);
  assert.equal(shown.head, 'El motor sigue en marcha');
  assert.match(shown.lead, /403/);
  assert.match(shown.lead, /no se ha apagado/);
  assert.equal(await page.$eval('#quit', (b) => b.disabled), false);
  assert.ok(engine.running);
  assert.equal((await health()).name, 'QV7 RENDER ENGINE');
  await screenshot(page, 'switch-off-refused');
});

test('control characters in a message are shown written out', async () => {
  const page = await openPage();
  await untilText(page, '#pillTxt', 'LISTO');
  const r = await master('abc\u202edef\r\nOK');
  assert.equal(r.status, 200, r.bytes.toString());
  await until(page, () => document.getElementById('log').textContent.includes('ABC'));
  const row = await page.$$eval('#log > div', (rows) =>
    rows.map((x) => x.textContent).find((t) => t.includes('ABC')));
  assert.ok(row.includes('ABC\\u202eDEF\\x0d\\x0aOK ...'), row);
  assert.ok(!/[\u202a-\u202e\u2066-\u2069\r\n]/.test(row), row);
  await screenshot(page, 'controls');
});
