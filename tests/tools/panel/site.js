// SPDX-License-Identifier: Apache-2.0
// A panel site for the browser tests and the panel's benchmarks: simulated
// heads (tarvex camera), tarvex serve with the panel on --http, headless
// Chromium driven by puppeteer-core, and JSON clients on the server's
// socket. Everything it starts, stop() ends.
'use strict';
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const assert = require('node:assert');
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
  // cameras: [{name, id, address, keys}] (keys: more lines for its
  // section); users: lines of the users file (null: no login); line:
  // 'pty', 'tcp' (the head as a serial device server presents it) or
  // 'ser2net' (ser2net's RFC 2217 accepter in front of the head);
  // tls: the panel over TLS, with a certificate of the test's own; config:
  // more lines for serve.ini; extra: more options of serve.
  async start(options = {}) {
    try {
      return await this.launch(options);
    } catch (e) {
      // Whatever did start is ended: a head left running keeps the test's
      // process alive.
      await this.stop().catch(() => {});
      throw e;
    }
  }

  async launch({ cameras = defaultCameras, users = null, line = 'pty', httpPort = 8080,
                 tls = false, config = '', extra = [], browser = true }) {
    this.cameras = cameras;
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvex-panel-'));
    this.clients = [];
    this.contexts = [];
    this.bus = await new CameraHead().start({ line: line === 'tcp' ? 'tcp' : 'pty',
                                              link: path.join(this.dir, 'line') });
    const port = line === 'ser2net' ? await this.startSer2net() : this.bus.line;
    const ini = cameras.map((c) => `[camera ${c.name}]\nid = ${c.id}\naddress = ${c.address}\n` +
                                   (c.keys || ''));
    fs.writeFileSync(path.join(this.dir, 'serve.ini'), config + ini.join(''));
    fs.mkdirSync(path.join(this.dir, 'ini'));  // the speed words' file, as a service has it
    this.socketPath = path.join(this.dir, 'serve.sock');
    this.httpPort = httpPort;
    this.origin = `${tls ? 'https' : 'http'}://127.0.0.1:${httpPort}`;
    const args = ['serve', '--config', path.join(this.dir, 'serve.ini'), '--port', port,
                  '--socket', this.socketPath, '--http', `127.0.0.1:${httpPort}`];
    if (tls) args.push(...certificate(this.dir));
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
      // The test's certificate is its own, signed by nobody the browser
      // knows: taken as it is.
      this.browser = await puppeteer.launch({ executablePath: chromium, headless: true,
                                              args: chromiumArgs, protocolTimeout: 30000,
                                              acceptInsecureCerts: tls });
    }
    return this;
  }

  // ser2net's RFC 2217 accepter in front of the head's pseudo-terminal, as
  // a site's serial device server; resolves with the line for --port.
  async startSer2net() {
    const port = 4001;
    const config = path.join(this.dir, 'ser2net.yaml');
    fs.writeFileSync(config, 'connection: &head\n' +
                     `  accepter: telnet(rfc2217),tcp,127.0.0.1,${port}\n` +
                     `  connector: serialdev,${this.bus.line},9600n81,local\n`);
    this.ser2net = spawn('ser2net', ['-n', '-u', '-c', config], { stdio: 'ignore' });
    // Listening, as the namespace's socket table says: a probe connection
    // would open the device.
    const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
    await waitFor('ser2net to listen', () => fs.readFileSync('/proc/net/tcp', 'latin1')
      .split('\n').some((row) => row.includes(local) && row.includes(' 0A ')), 10000);
    return `rfc2217://127.0.0.1:${port}`;
  }

  address(camera) { return this.cameras.find((c) => c.name === camera).address; }

  // The head of `camera`'s latest record, and a wait for one that fits.
  head(camera) { return this.bus.last(this.address(camera)); }
  waitHead(camera, what, check, ms = 5000) {
    return this.bus.waitHead(this.address(camera), `${camera} ${what}`, check, ms);
  }

  // Stores preset 0 where every head is at the start, for backToStart():
  // a test's heads start where the last test's did not leave them (a head
  // tilted to its stop tilts no further).
  async keepStart() {
    this.starter = await this.json();
    for (const { name } of this.cameras) {
      await this.starter.request({ op: 'command', camera: name, command: 'store:0' });
      await this.waitHead(name, 'preset 0 stored', (r) => r.presets.includes(0));
    }
  }

  async backToStart() {
    for (const { name } of this.cameras) {
      await this.starter.request({ op: 'command', camera: name, command: 'recall:0' });
    }
    for (const { name } of this.cameras) {
      await this.waitHead(name, 'back at the start', (r) =>
        still(r) && r.recalling === null && r.pan === 0 && r.tilt === 0);
    }
  }

  // Presses "up" on `page` for a second, checking that `camera`'s head
  // tilts all that time, then releases it and checks that the head is
  // still within 0.3 s, having tilted a second's worth. Resolves with the
  // holds the page sent.
  async holdUpForASecond(page, camera) {
    const from = page.sent.length;
    await pressMouse(page, 'aria/up');
    const first = await this.waitHead(camera, 'tilting up', tilting);
    const mark = this.mark();
    await sleep(1000);
    // The head's records come with its frames: none since, not even a stop.
    assert.deepStrictEqual(this.since(camera, mark).filter((r) => !tilting(r)), [],
                           'tilting for a second: the page refreshes its hold');
    const released = Date.now();
    await page.mouse.up();
    const stopped = await this.stillWithin(camera, 300, released);
    const end = this.head(camera);
    // A second's worth at the rate it moved, less a little for timing.
    const rate = rateOf(first, 'tilt');
    assert.ok(end.tilt - first.tilt >= 0.8 * rate,
              `tilted ${end.tilt - first.tilt} at ${rate}/s, still after ${stopped} ms`);
    return holds(page, from).filter((h) => h.at < released);
  }

  // Where the bus's records are now, for since().
  mark() { return this.bus.records.length; }

  // The records of `camera`'s head since `mark`.
  since(camera, mark) {
    const address = this.address(camera);
    return this.bus.records.slice(mark).filter((r) => r.type === 'camera_head' &&
                                                     r.address === address);
  }

  // How long until the head of `camera` is still, in ms from `from` (now
  // by default); throws past `ms`.
  async stillWithin(camera, ms, from = Date.now()) {
    await this.waitHead(camera, 'still', still, ms - (Date.now() - from));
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
    await page.bringToFront();
    return page;
  }

  // Cuts every TCP connection to the panel's port as a lost network does:
  // the browser's ends are destroyed and the server gets a reset.
  cutConnections() {
    execFileSync('ss', ['-K', 'dst', '127.0.0.1', 'dport', '=', `:${this.httpPort}`],
                 { stdio: 'ignore' });
  }

  // A browser context of its own: its own cookies, as a second browser.
  async context() {
    const context = await this.browser.createBrowserContext();
    this.contexts.push(context);
    return context;
  }

  // Closes every page and context the tests opened, whatever a failed test
  // left held (a mouse button down on "up" would move the head on).
  async closePages() {
    for (const context of this.contexts.splice(0)) await context.close().catch(() => {});
    for (const page of await this.browser.pages()) await page.close().catch(() => {});
  }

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
    for (const c of this.clients || []) c.close();
    if (this.browser) await this.browser.close().catch(() => {});
    let status = null;
    if (this.serve) {
      this.serve.kill('SIGTERM');
      status = await ended(this.serve);
      // What the server said, where it did not end well.
      if (status !== 0) process.stderr.write(this.serveLog);
    }
    if (this.ser2net) {
      this.ser2net.kill('SIGKILL');  // it may sit out a SIGTERM
      await ended(this.ser2net);
    }
    if (this.bus) await this.bus.stop();
    if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
    // A server that does not end well (a sanitizer's report, a crash) fails
    // the test that drove it.
    if (status !== null && status !== 0) throw new Error(`tarvex serve ended with ${status}`);
    return status;
  }
}

// A certificate and key for 127.0.0.1 in `dir`, made with openssl, as the
// options that serve --http over TLS.
function certificate(dir) {
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256',
                           '-nodes', '-keyout', key, '-out', cert, '-days', '2',
                           '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'],
               { stdio: 'ignore' });
  return ['--http-cert', cert, '--http-key', key];
}

// The page's WebSocket messages as the browser sent them, parsed, each with
// the time it was seen: what the page asked of the server; and the
// sockets it opened, in page.sockets.
async function sentFrames(page) {
  const sent = [];
  page.sockets = [];  // the WebSockets the page opened, by URL
  const cdp = await page.createCDPSession();
  await cdp.send('Network.enable');
  cdp.on('Network.webSocketCreated', ({ url }) => page.sockets.push(url));
  cdp.on('Network.webSocketFrameSent', ({ response }) => {
    try {
      sent.push({ at: Date.now(), ...JSON.parse(response.payloadData) });
    } catch (e) { /* not JSON */ }
  });
  return sent;
}

// Waits until the page has its cameras and its WebSocket: the chooser
// filled from the server's `cameras` answer.
async function ready(page, camera = null) {
  const chooser = await page.waitForSelector('aria/camera');
  await page.waitForFunction((e) => e.options.length > 0, {}, chooser);
  if (camera) await choose(page, camera);
  return page;
}

// Fills the login form and sends it.
async function logIn(page, user, password) {
  await (await page.waitForSelector('aria/user name')).type(user);
  await (await page.waitForSelector('aria/password')).type(password);
  await (await page.waitForSelector('aria/log in')).click();
}

// Chooses `camera` in the page's chooser.
async function choose(page, camera) {
  const chooser = await page.$('aria/camera');
  await chooser.select(camera);
}

// The first request `op` the page sent after `from` (a count of sent),
// once the browser has told of it (its frame events may come after the
// server's answer).
function sentOp(page, op, from) {
  return waitFor(`the page's ${op}`, () => page.sent.slice(from).find((f) => f.op === op));
}

// The page's held moves as it sent them, since `from` (a count of sent).
const holds = (page, from = 0) => page.sent.slice(from).filter((f) => f.op === 'hold');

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
  // A hand moves a little: a pointer capture the page asked for takes
  // effect at the next pointer event (gotpointercapture).
  await page.mouse.move(x + 1, y);
}

const moving = (what, direction) => (r) => r.moving.some(
  (m) => m.what === what && (!direction || m.direction === direction));
const rateOf = (r, what) => (r.moving.find((m) => m.what === what) || { rate: 0 }).rate;

module.exports = { PanelSite, JsonClient, ready, logIn, choose, sentOp, holds, centre, pressMouse,
                   moving, rateOf, sleep, waitFor, tilting, still, outputDir };
