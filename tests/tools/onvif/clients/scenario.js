// SPDX-License-Identifier: Apache-2.0
// One simulated head (tarvex camera --pty) and one tarvex serve --onvif on
// its line, in a scratch folder; the head's state as its --json records
// tell it.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const tool = process.env.TARVEX_TOOL;

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

async function waitFor(what, check, ms = 5000) {
  const until = Date.now() + ms;
  for (;;) {
    const got = check();
    if (got) return got;
    if (Date.now() > until) throw new Error('timed out waiting for ' + what);
    await sleep(20);
  }
}

class Scenario {
  // onvifPort: where ONVIF listens on 127.0.0.1; users: {name: password}.
  // cameraKeys: more lines for the camera's section; before(dir): runs
  // in the scratch folder before the server starts.
  async start({ onvifPort = 8000, users = { admin: 'secret' }, discovery = true, home = 9,
               extra = [], cameraKeys = '', before = null } = {}) {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvex-onvif-'));
    this.records = [];
    this.head = spawn(tool, ['camera', '--pty', '--link', path.join(this.dir, 'line'), '--json'],
                      { stdio: ['ignore', 'pipe', 'inherit'] });
    let pending = '';
    this.head.stdout.on('data', (chunk) => {
      pending += chunk;
      let at;
      while ((at = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, at);
        pending = pending.slice(at + 1);
        try { this.records.push(JSON.parse(line)); } catch (e) { /* a line that is not a record */ }
      }
    });
    await waitFor('the head', () => fs.existsSync(path.join(this.dir, 'line')));
    const config = path.join(this.dir, 'serve.ini');
    fs.writeFileSync(config, `[camera lobby]\nid = 5\naddress = 0x17\nhome = ${home}\n${cameraKeys}`);
    if (before) before(this.dir);
    const args = ['serve', '--config', config, '--port', path.join(this.dir, 'line'),
                  '--socket', path.join(this.dir, 'serve.sock'),
                  '--onvif', `127.0.0.1:${onvifPort}`];
    if (users) {
      const file = path.join(this.dir, 'users');
      fs.writeFileSync(file, Object.entries(users).map(([u, p]) => `${u}:${p}\n`).join(''),
                       { mode: 0o600 });
      args.push('--users', file);
    }
    if (!discovery) args.push('--no-discovery');
    args.push(...extra);
    this.serveLog = '';
    this.serve = spawn(tool, args, { stdio: ['ignore', 'inherit', 'pipe'], cwd: this.dir });
    this.serve.stderr.on('data', (chunk) => { this.serveLog += chunk; });
    await waitFor('ONVIF to listen', () => this.serveLog.includes('serving 1 camera'));
    // The launch's home recall is the first frame.
    await waitFor('the home recall', () => this.last());
    return this;
  }

  // The head's latest record for address 0x17.
  last() {
    for (let i = this.records.length - 1; i >= 0; --i) {
      if (this.records[i].type === 'camera_head' && this.records[i].address === 0x17) return this.records[i];
    }
    return null;
  }

  // Waits until the head has received `frame` (hex as its records write
  // it), whatever frames came after it.
  waitFrame(frame, ms = 5000) {
    return waitFor(`the frame ${frame}`, () => this.records.some(
      (r) => r.type === 'camera_head' && r.address === 0x17 && r.last_frame === frame), ms);
  }

  // Waits until a record after `since` frames fits `check`.
  waitHead(what, check, ms = 5000) {
    return waitFor(what, () => { const r = this.last(); return r && check(r) ? r : null; }, ms);
  }

  async stop() {
    const ended = (child) => new Promise((resolve) => {
      if (child.exitCode !== null) return resolve(child.exitCode);
      child.once('exit', (code) => resolve(code));
    });
    this.serve.kill('SIGTERM');
    const status = await ended(this.serve);
    this.head.kill('SIGINT');
    await ended(this.head);
    fs.rmSync(this.dir, { recursive: true, force: true });
    return status;
  }
}

const tilting = (r) => r.moving.some((m) => m.what === 'tilt' && m.direction === 'up');
const still = (r) => r.moving.length === 0;

module.exports = { Scenario, sleep, waitFor, tilting, still };
