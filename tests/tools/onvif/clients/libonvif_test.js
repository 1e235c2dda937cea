// SPDX-License-Identifier: Apache-2.0
// Debian's libonvif (the C library behind onvif-util) from a small C
// program of the tests (libonvif_client.c, built where the library is)
// against tarvex serve --onvif, each step checked on the simulated head.
// Skipped where the program was not built (no libonvif-dev).
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { execFile } = require('node:child_process');
const onvif = require('node-onvif');
const { Scenario, sleep, tilting, still } = require('./scenario');

const program = process.env.TARVEX_LIBONVIF_CLIENT;
const url = 'http://127.0.0.1:8000/onvif/device_service';

// One step of the program: {code, out}.
function client(password, ...step) {
  return new Promise((resolve) => {
    execFile(program, [url, 'admin', password, ...step], { timeout: 10000 },
             (error, stdout, stderr) => resolve({ code: error ? error.code : 0, out: stdout + stderr }));
  });
}

if (!program) {
  console.log('no libonvif client program: run scripts/setup.sh and build again');
  process.exit(77);
}

test('libonvif drives the head through tarvex serve', async (t) => {
  // libonvif keeps one nonce for a whole session, as onvif-util does.
  const s = await new Scenario().start({ extra: ['--onvif-nonce-reuse'] });
  let stopped = false;
  t.after(() => (stopped ? undefined : s.stop()));

  await t.test('logs in and finds the profile and the PTZ service', async () => {
    const r = await client('secret', 'profile');
    assert.strictEqual(r.code, 0, r.out);
    assert.match(r.out, /^profile profile-lobby$/m);
    assert.match(r.out, /^ptz .*\/onvif\/ptz_service/m);
  });

  await t.test('ContinuousMove up tilts the head, Stop stills it', async () => {
    const r = await client('secret', 'move', '0', '0.5');
    assert.strictEqual(r.code, 0, r.out);
    await s.waitHead('tilting up', tilting);
    const stop = await client('secret', 'stop');
    assert.strictEqual(stop.code, 0, stop.out);
    await s.waitHead('still', still);
  });

  // The library's SetPreset always names a token, which updates a preset
  // that exists: another client (node-onvif) makes it first.
  await t.test('a preset made by another client is stored again and recalled', async () => {
    const device = new onvif.OnvifDevice({ xaddr: url, user: 'admin', pass: 'secret' });
    await device.init();
    const made = await device.services.ptz.setPreset({ ProfileToken: 'profile-lobby',
                                                       PresetName: 'Dock' });
    const token = String(made.data.SetPresetResponse.PresetToken);
    assert.strictEqual((await client('secret', 'move', '0.8', '0')).code, 0);
    await s.waitHead('panning', (r) => r.moving.some((m) => m.what === 'pan'));
    await sleep(300);
    assert.strictEqual((await client('secret', 'stop')).code, 0);
    const there = await s.waitHead('stopped away', still);
    assert.ok(there.pan > 1, `pan ${there.pan}`);
    const set = await client('secret', 'set', token);
    assert.strictEqual(set.code, 0, set.out);
    await s.waitHead(`preset ${token} stored here`, (r) => r.last_frame.startsWith('EB 17 83 '));
    assert.strictEqual((await client('secret', 'move', '-0.8', '0')).code, 0);
    await s.waitHead('panning back', (r) => r.moving.some((m) => m.what === 'pan'));
    await sleep(300);
    assert.strictEqual((await client('secret', 'stop')).code, 0);
    const away = await s.waitHead('stopped elsewhere', still);
    assert.ok(Math.abs(away.pan - there.pan) > 1, `pan ${away.pan}`);
    const back = await client('secret', 'goto', token);
    assert.strictEqual(back.code, 0, back.out);
    await s.waitHead('back at the preset', (r) => r.recalling === null &&
                     Math.abs(r.pan - there.pan) < 0.01);
  });

  await t.test('a wrong password is refused, and nothing moves', async () => {
    await sleep(300);  // the last stop's frames are all out
    const before = s.last().frames;
    const r = await client('guess', 'move', '0', '1');
    assert.notStrictEqual(r.code, 0, r.out);
    await sleep(200);
    assert.strictEqual(s.last().frames, before);
  });

  await t.test('the server ends cleanly on SIGTERM', async () => {
    stopped = true;
    const log = s.serveLog;
    assert.strictEqual(await s.stop(), 0, log);
  });
});
