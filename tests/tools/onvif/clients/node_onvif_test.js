// SPDX-License-Identifier: Apache-2.0
// The npm "node-onvif" client (another Node.js ONVIF client nobody here
// wrote) against tarvex serve --onvif, each step checked on the simulated
// head as well as in the client's answer.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const onvif = require('node-onvif');
const { Scenario, sleep, tilting, still } = require('./scenario');

const xaddr = 'http://127.0.0.1:8000/onvif/device_service';
const ProfileToken = 'profile-lobby';

async function connect(pass) {
  const device = new onvif.OnvifDevice({ xaddr, user: 'admin', pass });
  await device.init();
  return device;
}

test('the node-onvif client drives the head through tarvex serve', async (t) => {
  const s = await new Scenario().start();
  let stopped = false;
  t.after(() => (stopped ? undefined : s.stop()));

  await t.test('logs in and lists the profile', async () => {
    const device = await connect('secret');
    assert.deepStrictEqual(device.getProfileList().map((p) => p.token), [ProfileToken]);
    assert.strictEqual(device.getInformation().Model, 'Tarvex line server');
  });

  await t.test('ContinuousMove left pans the head, Stop stills it', async () => {
    const device = await connect('secret');
    await device.ptzMove({ speed: { x: -0.5, y: 0, z: 0 }, timeout: 30 });
    await s.waitHead('panning left', (r) => r.moving.some((m) => m.what === 'pan' &&
                                                             m.direction === 'left'));
    await device.ptzStop();
    await s.waitHead('still', still);
  });

  await t.test('a preset stored away from home is recalled', async () => {
    const device = await connect('secret');
    const ptz = device.services.ptz;
    const set = await ptz.setPreset({ ProfileToken, PresetName: 'Gate' });
    const token = String(set.data.SetPresetResponse.PresetToken);
    await s.waitHead(`preset ${token} stored`, (r) => r.presets.includes(Number(token)));
    const listed = await ptz.getPresets({ ProfileToken });
    const presets = [].concat(listed.data.GetPresetsResponse.Preset);
    assert.ok(presets.some((p) => p.$.token === token && p.Name === 'Gate'), JSON.stringify(presets));
    await device.ptzMove({ speed: { x: 0, y: 1, z: 0 }, timeout: 30 });
    await s.waitHead('tilting', tilting);
    await sleep(300);
    await device.ptzStop();
    const away = await s.waitHead('stopped away', still);
    assert.ok(away.tilt > 1, `tilt ${away.tilt}`);
    await ptz.gotoPreset({ ProfileToken, PresetToken: token });
    await s.waitHead('back at the preset', (r) => r.recalling === null && Math.abs(r.tilt) < 0.01);
    await ptz.removePreset({ ProfileToken, PresetToken: token });
    await s.waitHead('preset forgotten', (r) => !r.presets.includes(Number(token)));
  });

  await t.test('home is the configured preset', async () => {
    const device = await connect('secret');
    await device.services.ptz.gotoHomePosition({ ProfileToken });
    await s.waitHead('recalling the home preset', (r) => r.last_frame === 'EB 17 82 09 00 00 A2');
  });

  await t.test('a wrong password is refused, and nothing moves', async () => {
    await sleep(300);  // the last stop's frames are all out
    const before = s.last().frames;
    await assert.rejects(connect('guess'));
    const device = new onvif.OnvifDevice({ xaddr, user: 'admin', pass: 'guess' });
    await assert.rejects(device.services.ptz
      ? device.services.ptz.continuousMove({ ProfileToken, Velocity: { x: 1, y: 0, z: 0 } })
      : Promise.reject(new Error('no PTZ service without a login')));
    await sleep(200);
    assert.strictEqual(s.last().frames, before);
    assert.match(s.serveLog, /ONVIF login refused \([^)]*\): user "admin" from 127\.0\.0\.1:\d+: /);
  });

  await t.test('the log has the login and the moves, never the password', async () => {
    assert.match(s.serveLog, /ONVIF login: user "admin" from 127\.0\.0\.1:\d+/);
    assert.match(s.serveLog, /ONVIF ContinuousMove profile-lobby by "admin" from 127\.0\.0\.1/);
    assert.match(s.serveLog, /ONVIF Stop profile-lobby by "admin"/);
    assert.doesNotMatch(s.serveLog, /secret|guess/);
  });

  await t.test('the server ends cleanly on SIGTERM', async () => {
    stopped = true;
    const log = s.serveLog;
    assert.strictEqual(await s.stop(), 0, log);
  });
});
