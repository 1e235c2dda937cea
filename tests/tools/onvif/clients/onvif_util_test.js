// SPDX-License-Identifier: Apache-2.0
// Debian's onvif-util (onvif-tools) against tarvex serve --onvif: the
// operations it offers that apply to a PTZ device without video. It finds
// the device by WS-Discovery and talks to port 80.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const { Scenario, sleep } = require('./scenario');

// Runs onvif-util, typing `commands` at its prompt as a user does, a
// command every 100 ms.
async function onvifUtil(args, commands = []) {
  const child = spawn('onvif-util', args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (c) => { out += c; });
  child.stderr.on('data', (c) => { out += c; });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const killer = setTimeout(() => child.kill('SIGKILL'), 20000);
  await sleep(300);
  for (const command of commands) {
    child.stdin.write(command + '\n');
    await sleep(100);
  }
  child.stdin.end();
  await ended;
  clearTimeout(killer);
  return out;
}

test('onvif-util sees the device and its profile', async (t) => {
  // onvif-util keeps one nonce for its whole session.
  const s = await new Scenario().start({ onvifPort: 80, extra: ['--onvif-nonce-reuse'] });
  let stopped = false;
  t.after(() => (stopped ? undefined : s.stop()));

  await t.test('finds it on the network', async () => {
    const out = await onvifUtil(['-a']);
    assert.match(out, /Found 1 camera/);
    assert.match(out, /127\.0\.0\.1 \(Tarvex Tarvex_line_server\)/);
  });

  await t.test('logs in and reads time, capabilities and profiles', async () => {
    const out = await onvifUtil(['-u', 'admin', '-p', 'secret', '127.0.0.1'],
                                ['get time', 'get capabilities', 'get profiles', 'get profile',
                                 'get network', 'get rtsp', 'quit']);
    assert.match(out, /successfully connected to host/);
    assert.match(out, /serial: TX-[0-9A-F]{16}\n/);
    assert.match(out, /Timezone: +UTC0/);
    assert.match(out, /Token 0: profile-lobby/);
    assert.match(out, /Profile set to profile-lobby/);
    assert.doesNotMatch(out, /NotAuthorized/);
    // No video: the stream request gets ONVIF's fault.
    assert.match(out, /get stream uri - ter:Action/);
  });

  await t.test('a wrong password is refused', async () => {
    const out = await onvifUtil(['-u', 'admin', '-p', 'guess', '127.0.0.1'], ['get profiles', 'quit']);
    assert.match(out, /NotAuthorized/);
  });

  await t.test('the server ends cleanly on SIGTERM', async () => {
    stopped = true;
    const log = s.serveLog;
    assert.strictEqual(await s.stop(), 0, log);
  });
});
