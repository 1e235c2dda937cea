// SPDX-License-Identifier: Apache-2.0
// A simulated head (tarvex camera --json) as a child process, and its
// heads' state as its records tell it: the Node.js tests' view of the bus.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

async function waitFor(what, check, ms = 5000) {
  const until = Date.now() + ms;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > until) throw new Error('timed out waiting for ' + what);
    await sleep(20);
  }
}

// Resolves once the child has gone with its exit code, or the name of the
// signal that ended it.
function ended(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) {
      return resolve(child.exitCode ?? child.signalCode);
    }
    child.once('exit', (code, signal) => resolve(code ?? signal));
  });
}

class CameraHead {
  // line: 'pty' (a pseudo-terminal, linked at `link`) or 'tcp' (the raw
  // form of a serial device server, at `listen`: a free loopback port by
  // default).
  async start({ tool = process.env.TARVEX_TOOL, line = 'pty', link = null,
                listen = 'tcp://127.0.0.1:0' } = {}) {
    this.records = [];
    const where = line === 'pty' ? ['--pty', '--link', link] : ['--listen', listen];
    this.child = spawn(tool, ['--json', 'camera', ...where],
                       { stdio: ['ignore', 'pipe', 'inherit'] });
    let pending = '';
    this.child.stdout.on('data', (chunk) => {
      pending += chunk;
      let at;
      while ((at = pending.indexOf('\n')) >= 0) {
        const text = pending.slice(0, at);
        pending = pending.slice(at + 1);
        try { this.records.push(JSON.parse(text)); } catch (e) { /* a line that is not a record */ }
      }
    });
    const opened = await waitFor('the head', () => this.records.find((r) => r.type === 'camera'));
    if (line === 'pty') await waitFor('the head\'s link', () => fs.existsSync(link));
    // What a host gives --port: the link, or the address bound.
    this.line = line === 'pty' ? link : opened.line;
    return this;
  }

  // The latest record of the head at `address`.
  last(address) {
    for (let i = this.records.length - 1; i >= 0; --i) {
      const r = this.records[i];
      if (r.type === 'camera_head' && r.address === address) return r;
    }
    return null;
  }

  // Waits until the head at `address` has received `frame` (hex as its
  // records write it), whatever frames came after it.
  waitFrame(address, frame, ms = 5000) {
    return waitFor(`the frame ${frame}`, () => this.records.some(
      (r) => r.type === 'camera_head' && r.address === address && r.last_frame === frame), ms);
  }

  // Waits until the latest record of the head at `address` fits `check`.
  async waitHead(address, what, check, ms = 5000) {
    try {
      return await waitFor(what, () => {
        const r = this.last(address);
        return r && check(r) ? r : null;
      }, ms);
    } catch (e) {
      e.message += `; the head's last record: ${JSON.stringify(this.last(address))}`;
      throw e;
    }
  }

  async stop() {
    if (!this.child) return;
    this.child.kill('SIGINT');
    await ended(this.child);
  }
}

// What a record's `moving` says, for waitHead.
const tilting = (r) => r.moving.some((m) => m.what === 'tilt' && m.direction === 'up');
const still = (r) => r.moving.length === 0;

module.exports = { CameraHead, sleep, waitFor, ended, tilting, still };
