// SPDX-License-Identifier: Apache-2.0
// The npm "onvif" client (a Node.js ONVIF client nobody here wrote) against
// tarvex serve --onvif, driving the simulated head on a pseudo-terminal:
// each step is checked on the head as well as in the client's answer.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { Cam, Discovery } = require('onvif');
const { Scenario, sleep, tilting, still } = require('./scenario');

const profileToken = 'profile-lobby';

function connect(password) {
  return new Promise((resolve, reject) => {
    const cam = new Cam({ hostname: '127.0.0.1', port: 8000, username: 'admin', password,
                          timeout: 5000, autoconnect: false });
    cam.connect((error) => (error ? reject(error) : resolve(cam)));
  });
}

// The client's methods as promises: call(cam, 'stop', {...}).
function call(cam, method, options) {
  return new Promise((resolve, reject) => {
    const done = (error, value) => (error ? reject(error) : resolve(value));
    if (options === undefined) cam[method](done); else cam[method](options, done);
  });
}

test('the npm onvif client drives the head through tarvex serve', async (t) => {
  const s = await new Scenario().start();
  let stopped = false;
  t.after(() => (stopped ? undefined : s.stop()));

  await t.test('connects with a user and lists profiles and nodes', async () => {
    const cam = await connect('secret');
    assert.deepStrictEqual(cam.profiles.map((p) => p.$.token), [profileToken]);
    assert.strictEqual(cam.profiles[0].name, 'lobby');
    const nodes = await call(cam, 'getNodes');
    assert.deepStrictEqual(Object.keys(nodes), ['node-lobby']);
    const info = await call(cam, 'getDeviceInformation');
    assert.strictEqual(info.model, 'Tarvex line server');
    assert.match(String(info.serialNumber), /^TX-[0-9A-F]{16}$/);  // the server's own
  });

  await t.test('ContinuousMove up tilts the head, Stop stills it', async () => {
    const cam = await connect('secret');
    await call(cam, 'continuousMove', { profileToken, x: 0, y: 0.5 });
    await s.waitHead('tilting up', tilting);
    await s.waitFrame('EB 17 80 04 00 1F BA');  // tilt speed S(50) = 31; a zoom stop may follow
    const status = await call(cam, 'getStatus', { profileToken });
    assert.deepStrictEqual(status.moveStatus, { panTilt: 'MOVING', zoom: 'IDLE' });
    await call(cam, 'stop', { profileToken });
    await s.waitHead('still', still);
    const after = await call(cam, 'getStatus', { profileToken });
    assert.deepStrictEqual(after.moveStatus, { panTilt: 'IDLE', zoom: 'IDLE' });
  });

  await t.test('SetPreset, GotoPreset and RemovePreset reach the head', async () => {
    const cam = await connect('secret');
    const set = await new Promise((resolve, reject) => cam.setPreset(
      { profileToken, presetName: 'Door' }, (e, d) => (e ? reject(e) : resolve(d))));
    const token = String(set[0].setPresetResponse[0].presetToken[0]);
    assert.strictEqual(token, '0');
    await s.waitHead('preset 0 stored', (r) => r.presets.includes(0));
    const presets = await call(cam, 'getPresets', { profileToken });
    assert.deepStrictEqual(Object.keys(presets), ['Door', 'Preset 9']);  // and the home
    assert.strictEqual(String(presets.Door), '0');
    // Away from the preset, then back to it.
    await call(cam, 'continuousMove', { profileToken, x: 1, y: 0 });
    await s.waitHead('panning', (r) => r.moving.some((m) => m.what === 'pan'));
    await sleep(300);
    await call(cam, 'stop', { profileToken });
    const away = await s.waitHead('stopped away', still);
    assert.ok(away.pan > 1, `pan ${away.pan}`);
    await call(cam, 'gotoPreset', { profileToken, preset: token });
    const back = await s.waitHead('at the preset', (r) => r.recalling === null && r.pan < 0.01 &&
                                   r.last_frame === 'EB 17 82 00 00 00 99');
    assert.strictEqual(back.tilt, away.tilt);
    await call(cam, 'removePreset', { profileToken, presetToken: token });
    await s.waitHead('preset 0 forgotten', (r) => !r.presets.includes(0));
    const left = await call(cam, 'getPresets', { profileToken });
    assert.deepStrictEqual(Object.keys(left), ['Preset 9']);  // the client makes numbers of digits
  });

  await t.test('a move with a 1 s Timeout stops by itself', async () => {
    const cam = await connect('secret');
    const started = Date.now();
    await call(cam, 'continuousMove', { profileToken, x: 0, y: 0.5, timeout: 1000 });
    await s.waitHead('tilting up', tilting);
    await s.waitHead('still again', still, 5000);
    const took = Date.now() - started;
    assert.ok(took >= 900 && took < 4000, `stopped after ${took} ms`);
  });

  await t.test('the home position is the configured preset', async () => {
    const cam = await connect('secret');
    await call(cam, 'gotoHomePosition', { profileToken });
    await s.waitHead('recalling the home preset', (r) => r.last_frame === 'EB 17 82 09 00 00 A2');
  });

  await t.test('a wrong password is refused', async () => {
    await assert.rejects(connect('guess'), /NotAuthorized|not authorized/i);
  });

  await t.test('discovery finds the device', async () => {
    const found = await new Promise((resolve, reject) => {
      Discovery.probe({ timeout: 2000, resolve: false }, (e, list) => (e ? reject(e) : resolve(list)));
    });
    const xaddrs = found.map((m) => JSON.stringify(m)).join('\n');
    assert.match(xaddrs, /http:\/\/127\.0\.0\.1:8000\/onvif\/device_service/);
    assert.match(xaddrs, /NetworkVideoTransmitter/);
  });

  await t.test('the server ends cleanly on SIGTERM', async () => {
    stopped = true;
    const log = s.serveLog;
    assert.strictEqual(await s.stop(), 0, log);
  });
});
