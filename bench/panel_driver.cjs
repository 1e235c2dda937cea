// SPDX-License-Identifier: Apache-2.0
// The browser half of panel_bench: headless Chromium driven by
// puppeteer-core. One JSON request a line on standard input, one JSON answer
// a line on standard output; panel_bench owns the line, the server and the
// clock. Times are CLOCK_MONOTONIC in nanoseconds, the clock of
// process.hrtime and of Chromium's TimeTicks on Linux, so that the bench can
// set them beside the frames it reads.
'use strict';
const path = require('node:path');
const readline = require('node:readline');
const zlib = require('node:zlib');

// The browser tests' folder: its puppeteer-core (their lock file) and its
// pointer helpers.
const tests = process.env.PANEL_TESTS;
const puppeteer = require(require.resolve('puppeteer-core', { paths: [tests] }));
const { centre } = require(path.join(tests, 'site.js'));

// Installed before the page's own scripts: the time of every pointerdown
// (the press as the page sees it) and of the first camera option drawn.
function pageProbe() {
  window.__bench = { presses: [], cameraShown: null, cameraDrawn: null };
  addEventListener('pointerdown', (e) => {
    window.__bench.presses.push({ stamp: e.timeStamp, handled: performance.now() });
  }, true);
  const watch = new MutationObserver(() => {
    if (window.__bench.cameraShown !== null) return;
    if (!document.querySelector('select option[value="' + window.__benchCamera + '"]')) return;
    window.__bench.cameraShown = performance.now();
    requestAnimationFrame((t) => (window.__bench.cameraDrawn = t));
    watch.disconnect();
  });
  watch.observe(document, { childList: true, subtree: true, attributes: true });
}

let browser = null;
let browserSession = null;
let windows = 0;
const pages = [];  // { page, cdp, sent: [texts], origin }

function now() {
  return process.hrtime.bigint();
}

async function launch(request) {
  browser = await puppeteer.launch({
    executablePath: request.chromium || '/usr/bin/chromium',
    headless: true,
    // Root in a container has no user namespaces for the sandbox; no GPU.
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
      '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
      '--disable-backgrounding-occluded-windows'],
    protocolTimeout: 120000,
  });
  browserSession = await browser.target().createCDPSession();
  return { version: await browser.version() };
}

// The page's time origin in the monotonic clock: NavigationStart of the
// Performance domain is TimeTicks, and performance.now() counts from it.
async function timeOrigin(cdp) {
  await cdp.send('Performance.enable', { timeDomain: 'timeTicks' });
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'NavigationStart').value * 1e9;
}

// A page in a window of its own: a second tab of a window is hidden, and a
// hidden panel counts as left (its moves stop), not as one looked at.
async function newWindow() {
  const mark = `about:blank#panel-bench-${++windows}`;
  await browserSession.send('Target.createTarget', { url: mark, newWindow: true });
  const target = await browser.waitForTarget((t) => t.url() === mark);
  return target.page();
}

async function openPage(url, camera, login) {
  const page = await newWindow();
  await page.setViewport({ width: 1280, height: 800 });
  const cdp = await page.createCDPSession();
  const entry = { page, cdp, sent: [], waiters: [] };
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  cdp.on('Network.webSocketFrameSent', (e) => {
    entry.sent.push(e.response.payloadData);
    for (const wake of entry.waiters.splice(0)) wake();
  });
  await page.evaluateOnNewDocument(`window.__benchCamera = ${JSON.stringify(camera)};`);
  await page.evaluateOnNewDocument(pageProbe);
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  if (login) {
    await page.type('::-p-aria(user name)', login.user);
    await page.type('::-p-aria(password)', login.password);
    await page.click('::-p-aria(log in)');
  }
  await page.waitForFunction(() => window.__bench.cameraDrawn !== null, { timeout: 30000 });
  entry.origin = await timeOrigin(cdp);
  // How far the mapping can be off: a page time read between two of ours.
  const before = now();
  const pageNow = await page.evaluate(() => performance.now());
  const after = now();
  const mapped = entry.origin + pageNow * 1e6;
  entry.check = { before: Number(before), mapped, after: Number(after) };
  pages.push(entry);
  return entry;
}

async function open(request) {
  const opened = [];
  for (let i = 0; i < request.count; ++i) {
    const entry = await openPage(request.url, request.camera, request.login);
    opened.push(entry.check);
  }
  let visible = 0;
  for (const { page } of pages)
    if (await page.evaluate(() => document.visibilityState === 'visible')) ++visible;
  return { pages: pages.length, visible, check: opened[0] };
}

// Waits until the page has sent a message matching `test` after `from`.
async function sentAfter(entry, from, test, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = entry.sent.slice(from).find(test);
    if (found !== undefined) return found;
    const left = deadline - Date.now();
    if (left <= 0) return null;
    await new Promise((wake) => {
      entry.waiters.push(wake);
      setTimeout(wake, left);
    });
  }
}

// A pointer down on the control: when the bench asked, when the page saw
// the press (its event's time) and the message it sent.
async function press(request) {
  const entry = pages[request.page || 0];
  const { page } = entry;
  // Only the page in front has the focus; the others count as blurred.
  if (request.front) await page.bringToFront();
  const at = await centre(page, request.selector || `::-p-aria(${request.control})`);
  await page.mouse.move(at.x, at.y);
  const from = entry.sent.length;
  const presses = await page.evaluate(() => window.__bench.presses.length);
  const dispatched = now();
  await page.mouse.down();
  const sent = await sentAfter(entry, from, (text) => text.includes('"hold"'), 5000);
  const seen = await page.evaluate((n) => window.__bench.presses[n], presses);
  return {
    dispatched: Number(dispatched),
    pressed: seen === undefined ? null : entry.origin + seen.stamp * 1e6,
    handled: seen === undefined ? null : entry.origin + seen.handled * 1e6,
    sent,
  };
}

// The browser's floor, in the panel's own page (its origin, its renderer):
// a button whose pointerdown sends `hold` on a WebSocket of its own to the
// same /ws, and whose pointerup sends `stop`; nothing else.
async function floor(request) {
  const { page } = pages[0];
  await page.evaluate((hold, stop) => new Promise((ready, fail) => {
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    const ws = new WebSocket(scheme + location.host + '/ws');
    const button = document.createElement('button');
    button.id = '__benchFloor';
    button.textContent = 'floor';
    button.style.cssText =
      'position:fixed;right:0;bottom:0;width:48px;height:48px;z-index:2147483647';
    button.addEventListener('pointerdown', () => ws.send(hold));
    button.addEventListener('pointerup', () => ws.send(stop));
    document.body.append(button);
    ws.onopen = ready;
    ws.onerror = () => fail(new Error('the floor\'s WebSocket did not open'));
  }), request.hold, request.stop);
  return {};
}

async function release(request) {
  const entry = pages[request.page || 0];
  const from = entry.sent.length;
  await entry.page.mouse.up();
  const sent = await sentAfter(entry, from, (text) => text.includes('stop'), 5000);
  return { sent };
}

// Every response of one load of `url`: its body as served, gzip -9 of it
// and what came over the connection (headers included).
async function weight(request) {
  const page = await browser.newPage();
  const cdp = await page.createCDPSession();
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  const urls = new Map();
  const wire = new Map();
  cdp.on('Network.responseReceived', (e) => urls.set(e.requestId, e));
  cdp.on('Network.loadingFinished', (e) => wire.set(e.requestId, e.encodedDataLength));
  await page.evaluateOnNewDocument(`window.__benchCamera = ${JSON.stringify(request.camera)};`);
  await page.evaluateOnNewDocument(pageProbe);
  await page.goto(request.url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.__bench.cameraDrawn !== null, { timeout: 30000 });
  const files = [];
  for (const [id, { response, type }] of urls) {
    if (type === 'WebSocket') continue;
    let body;
    try {
      const got = await cdp.send('Network.getResponseBody', { requestId: id });
      body = Buffer.from(got.body, got.base64Encoded ? 'base64' : 'utf8');
    } catch {
      body = Buffer.alloc(0);
    }
    files.push({
      path: new URL(response.url).pathname,
      // A file of the page, or a request its script makes (fetch, XHR).
      file: !['Fetch', 'XHR', 'EventSource', 'Preflight'].includes(type),
      status: response.status,
      type: response.mimeType,
      bytes: body.length,
      gzip: zlib.gzipSync(body, { level: 9 }).length,
      wire: wire.get(id) || 0,
    });
  }
  await page.close();
  return { files };
}

// `count` loads of `url`, each in a fresh page with the cache off: the
// navigation's DOMContentLoaded and, for the panel, its first camera drawn
// (ms from the navigation's start).
async function load(request) {
  const loads = [];
  for (let i = 0; i < request.count; ++i) {
    const page = await browser.newPage();
    await page.setCacheEnabled(false);
    await page.evaluateOnNewDocument(`window.__benchCamera = ${JSON.stringify(request.camera)};`);
    await page.evaluateOnNewDocument(pageProbe);
    await page.goto(request.url, { waitUntil: 'load' });
    if (request.drawn)
      await page.waitForFunction(() => window.__bench.cameraDrawn !== null, { timeout: 30000 });
    loads.push(await page.evaluate(() => ({
      dcl: performance.getEntriesByType('navigation')[0].domContentLoadedEventStart,
      shown: window.__bench.cameraShown,
      drawn: window.__bench.cameraDrawn,
    })));
    await page.close();
  }
  return { loads };
}

async function closeAll() {
  for (const entry of pages.splice(0)) await entry.page.close();
  return {};
}

const actions = { launch, open, press, release, floor, weight, load, closeAll };

const input = readline.createInterface({ input: process.stdin });
let queue = Promise.resolve();
input.on('line', (line) => {
  queue = queue.then(async () => {
    const request = JSON.parse(line);
    let answer;
    try {
      answer = await actions[request.do](request);
    } catch (error) {
      answer = { error: String(error && error.message ? error.message : error) };
    }
    process.stdout.write(JSON.stringify(answer) + '\n');
  });
});
input.on('close', () => {
  queue.then(async () => {
    if (browser) await browser.close();
    process.exit(0);
  });
});
