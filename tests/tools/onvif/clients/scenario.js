// SPDX-License-Identifier: Apache-2.0
// One simulated head (tarvex camera --pty) and one tarvex serve --onvif on
// its line, in a scratch folder; the head's state as its --json records
// tell it.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { CameraHead, sleep, waitFor, ended, tilting, still } = require('../../camera_head');

const tool = process.env.TARVEX_TOOL;
const address = 0x17;

class Scenario {
  // onvifPort: where ONVIF listens on 127.0.0.1; users: {name: password}.
  // cameraKeys: more lines for the camera's section; before(dir): runs
  // in the scratch folder before the server starts.
  async start({ onvifPort = 8000, users = { admin: 'secret' }, discovery = true, home = 9,
               extra = [], cameraKeys = '', before = null } = {}) {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvex-onvif-'));
    this.bus = await new CameraHead().start({ link: path.join(this.dir, 'line') });
    this.records = this.bus.records;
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
  last() { return this.bus.last(address); }

  // Waits until the head has received `frame` (hex as its records write
  // it), whatever frames came after it.
  waitFrame(frame, ms = 5000) { return this.bus.waitFrame(address, frame, ms); }

  // Waits until the head's latest record fits `check`.
  waitHead(what, check, ms = 5000) { return this.bus.waitHead(address, what, check, ms); }

  async stop() {
    this.serve.kill('SIGTERM');
    const status = await ended(this.serve);
    await this.bus.stop();
    fs.rmSync(this.dir, { recursive: true, force: true });
    return status;
  }
}

module.exports = { Scenario, sleep, waitFor, tilting, still };
