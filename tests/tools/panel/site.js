// SPDX-License-Identifier: Apache-2.0
// A panel site for the browser tests and the panel's benchmarks: simulated
// heads (tarvex camera), tarvex serve with the panel on --http, headless
// Chromium driven by puppeteer-core, and JSON clients on the server's
// socket. Everything it starts, stop() ends.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { CameraHead, sleep, waitFor, ended, tilting, still } = require('../camera_head');

const tool = process.env.TARVEX_TOOL;
const chromium = process.env.TARVEX_CHROMIUM || '/usr/bin/chromium';
// As root in a container: no sandbox (it needs user namespaces set up for
// it), and shared memory in /tmp (a container's /dev/shm is often 64 MiB).
const chromiumArgs = ['--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu',
                      '--no-first-run', '--no-default-browser-check', '--mute-audio'];

// Two cameras on one simulated bus: the chooser has something to choose.
const defaultCameras = [{ name: 'lobby', id: 5, address: 0x17 },
                        { name: 'yard', id: 6, address: 0x18 }];

// Screenshots and page logs go here (the test's output folder in the build).
const outputDir = process.env.TARVEX_PANEL_OUTPUT || os.tmpdir();

class JsonClient {
  // A client of the JSON-lines protocol on the server's Unix socket.
  async connect(socketPath) {
    this.answers = new Map();
    this.events = [];
    this.nextId = 1;
    this.socket = net.connect(socketPath);
    let pending = '';
    this.socket.setEncoding('utf8');
    this.socket.on('data', (chunk) => {
      pending += chunk;
      let at;
      while ((at = pending.indexOf('\n')) >= 0) {
        const record = JSON.parse(pending.slice(0, at));
        pending = pending.slice(at + 1);
        if (record.type === 'event') this.events.push(record);
        else this.answers.get(record.id)?.(record);
      }
    });
    await new Promise((resolve, reject) => {
      this.socket.once('connect', resolve);
      this.socket.once('error', reject);
    });
    return this;
  }

  // Sends `request` and resolves with its answer or error record.
  request(request, ms = 5000) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no answer to ${request.op}`)), ms);
      this.answers.set(id, (record) => {
        clearTimeout(timer);
        this.answers.delete(id);
        resolve(record);
      });
      this.socket.write(JSON.stringify({ id, ...request }) + '\n');
    });
  }

  close() { this.socket.destroy(); }
}

class PanelSite {
  // cameras: [{name, id, address}]; users: lines of the users file (null:
  // no login); line: 'pty' or 'tcp' (the head as a serial device server
  // presents it); config: more lines for serve.ini; extra: more options.
  async start({ cameras = defaultCameras, users = null, line = 'pty', httpPort = 8080,
               config = '', extra = [], browser = true } = {}) {
    this.cameras = cameras;
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvex-panel-'));
    this.clients = [];
    this.bus = await new CameraHead().start({ line, link: path.join(this.dir, 'line') });
    const ini = cameras.map((c) => `[camera ${c.name}]\nid = ${c.id}\naddress = ${c.address}\n`);
    fs.writeFileSync(path.join(this.dir, 'serve.ini'), ini.join('') + config);
    fs.mkdirSync(path.join(this.dir, 'ini'));  // the speed words' file, as a service has it
    this.socketPath = path.join(this.dir, 'serve.sock');
    this.origin = `http://127.0.0.1:${httpPort}`;
    const args = ['serve', '--config', path.join(this.dir, 'serve.ini'), '--port', this.bus.line,
                  '--socket', this.socketPath, '--http', `127.0.0.1:${httpPort}`];
    if (users) {
      const file = path.join(this.dir, 'users');
      fs.writeFileSync(file, users.map((u) => u + '\n').join(''), { mode: 0o600 });
      args.push('--users', file);
    }
    args.push(...extra);
    this.serveLog = '';
    this.serve = spawn(tool, args, { stdio: ['ignore', 'inherit', 'pipe'], cwd: this.dir });
    this.serve.stderr.on('data', (chunk) => { this.serveLog += chunk; });
    await waitFor('the server', () => {
      if (this.serve.exitCode !== null) throw new Error('tarvex serve ended: ' + this.serveLog);
      return this.serveLog.includes('serving ');
    }, 10000);
    // The server stops every group first: each head has a record then.
    await waitFor('every head', () => cameras.every((c) => this.bus.last(c.address)));
    if (browser) {
      this.browser = await puppeteer.launch({ executablePath: chromium, headless: true,
                                              args: chromiumArgs, protocolTimeout: 30000 });
    }
    return this;
  }

  address(camera) { return this.cameras.find((c) => c.name === camera).address; }

  // The head of `camera`'s latest record, and a wait for one that fits.
  head(camera) { return this.bus.last(this.address(camera)); }
  waitHead(camera, what, check, ms = 5000) {
    return this.bus.waitHead(this.address(camera), `${camera} ${what}`, check, ms);
  }

  // How long until the head of `camera` is still, in ms (throws past `ms`).
  async stillWithin(camera, ms) {
    const from = Date.now();
    await this.waitHead(camera, 'still', still, ms);
    return Date.now() - from;
  }

  // A new page on the panel: `viewport` as puppeteer takes it (hasTouch
  // for a touch screen), `beforeLoad` a function run in the page before its
  // own scripts (evaluateOnNewDocument) with `arg`.
  async open({ width = 1280, height = 800, touch = false, beforeLoad = null, arg = null,
               pathName = '/', context = null } = {}) {
    const page = await (context || this.browser).newPage();
    page.setDefaultTimeout(10000);
    page.log = [];
    page.on('console', (m) => page.log.push(`${m.type()}: ${m.text()}`));
    page.on('pageerror', (e) => page.log.push(`pageerror: ${e.message}`));
    await page.setViewport({ width, height, hasTouch: touch, isMobile: touch });
    if (beforeLoad) await page.evaluateOnNewDocument(beforeLoad, arg);
    page.sent = await sentFrames(page);
    await page.goto(this.origin + pathName, { waitUntil: 'load' });
    return page;
  }

  // A browser context of its own: its own cookies, as a second browser.
  context() { return this.browser.createBrowserContext(); }

  async json() {
    const client = await new JsonClient().connect(this.socketPath);
    this.clients.push(client);
    return client;
  }

  // A screenshot kept with the test's output.
  async screenshot(page, name) {
    fs.mkdirSync(outputDir, { recursive: true });
    const file = path.join(outputDir, name);
    await page.screenshot({ path: file, fullPage: false });
    return file;
  }

  async stop() {
    for (const c of this.clients) c.close();
    if (this.browser) await this.browser.close().catch(() => {});
    let status = null;
    if (this.serve) {
      this.serve.kill('SIGTERM');
      status = await ended(this.serve);
    }
    await this.bus.stop();
    fs.rmSync(this.dir, { recursive: true, force: true });
    return status;
  }
}

// The page's WebSocket messages as the browser sent them, parsed, each with
// the time it was seen: what the page asked of the server.
async function sentFrames(page) {
  const sent = [];
  const cdp = await page.createCDPSession();
  await cdp.send('Network.enable');
  cdp.on('Network.webSocketFrameSent', ({ response }) => {
    try { sent.push({ at: Date.now(), ...JSON.parse(response.payloadData) }); } catch (e) { /* not JSON */ }
  });
  return sent;
}

// The centre of the element found by `selector`, for pointer input.
async function centre(page, selector) {
  const handle = await page.waitForSelector(selector, { visible: true });
  const box = await handle.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Presses the mouse on `selector` and keeps it down (release with
// page.mouse.up()).
async function pressMouse(page, selector) {
  const { x, y } = await centre(page, selector);
  await page.mouse.move(x, y);
  await page.mouse.down();
}

const moving = (what, direction) => (r) => r.moving.some(
  (m) => m.what === what && (!direction || m.direction === direction));
const rateOf = (r, what) => (r.moving.find((m) => m.what === what) || { rate: 0 }).rate;

module.exports = { PanelSite, JsonClient, centre, pressMouse, moving, rateOf, sleep, waitFor,
                   tilting, still, outputDir };
