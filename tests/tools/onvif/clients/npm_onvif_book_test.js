// SPDX-License-Identifier: Apache-2.0
// The npm "onvif" client and a JSON client on one tarvex serve: the preset
// book they share, each move's own speed (the camera's speed word and the
// module's saved file untouched by ONVIF moves, one frame a move, in its
// own direction), and what a recorder binds to (video profile, stream and
// snapshot URIs, Media2, a default timeout). Checked on the head's records.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const http = require('node:http');
const { Cam } = require('onvif');
const { Scenario, sleep, waitFor, still } = require('./scenario');

const profileToken = 'profile-lobby';

function connect() {
  return new Promise((resolve, reject) => {
    const cam = new Cam({ hostname: '127.0.0.1', port: 8000, username: 'admin',
                          password: 'secret', timeout: 5000, autoconnect: false });
    cam.connect((error) => (error ? reject(error) : resolve(cam)));
  });
}

function call(cam, method, options) {
  return new Promise((resolve, reject) => {
    const done = (error, value) => (error ? reject(error) : resolve(value));
    if (options === undefined) cam[method](done); else cam[method](options, done);
  });
}

// A JSON-lines client on the server's socket: request(obj) gives the answer.
class JsonClient {
  constructor(socketPath) {
    this.socket = net.createConnection(socketPath);
    this.pending = '';
    this.waiting = [];
    this.socket.on('data', (chunk) => {
      this.pending += chunk;
      let at;
      while ((at = this.pending.indexOf('\n')) >= 0) {
        const line = JSON.parse(this.pending.slice(0, at));
        this.pending = this.pending.slice(at + 1);
        if (line.type !== 'event' && this.waiting.length) this.waiting.shift()(line);
      }
    });
  }
  request(body) {
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.socket.write(JSON.stringify(body) + '\n');
    });
  }
  close() { this.socket.destroy(); }
}

// A raw SOAP request (for what the npm client has no method for).
function soap(body) {
  const envelope = '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"' +
    ' xmlns:tr2="http://www.onvif.org/ver20/media/wsdl" xmlns:tt="http://www.onvif.org/ver10/schema"' +
    ` xmlns:tptz="http://www.onvif.org/ver20/ptz/wsdl"><s:Body>${body}</s:Body></s:Envelope>`;
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: 8000, path: '/onvif/media2_service',
                               method: 'POST', headers: { 'Content-Type': 'application/soap+xml' } },
                             (res) => {
      let text = '';
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    req.end(envelope);
  });
}

// The head's frames after `since` (a frame count), in order.
function framesAfter(s, since) {
  const out = [];
  let seen = since;
  for (const r of s.records) {
    if (r.type === 'camera_head' && r.address === 0x17 && r.frames > seen) {
      seen = r.frames;
      out.push(r.last_frame);
    }
  }
  return out;
}

test('the npm onvif client and a JSON client share one server', async (t) => {
  const s = await new Scenario().start({
    users: null,
    cameraKeys: 'stream = rtsp://10.0.0.9:554/ch1\nsnapshot = http://10.0.0.9/snap.jpg\n' +
                'resolution = 704x576\nptz_timeout = 1.5\n',
    before: (dir) => fs.mkdirSync(path.join(dir, 'ini')),
  });
  const json = new JsonClient(path.join(s.dir, 'serve.sock'));
  t.after(async () => { json.close(); await s.stop(); });
  const cam = await connect();
  const ini = path.join(s.dir, 'ini', 'PTZ.ini');

  await t.test('an ONVIF move keeps its speed to itself', async () => {
    const before = (await json.request({ op: 'info', camera: 'lobby' })).speed;
    await call(cam, 'continuousMove', { profileToken, x: 0.3, y: 0 });
    const panning = await s.waitHead('panning right', (r) => r.moving.some((m) => m.what === 'pan'));
    assert.strictEqual(panning.last_frame, 'EB 17 80 01 12 00 AA');  // pan S(30) = 18, tilt 0
    await call(cam, 'stop', { profileToken });
    await s.waitHead('still', still);
    const after = await json.request({ op: 'info', camera: 'lobby' });
    assert.strictEqual(after.speed, before);
    assert.strictEqual(fs.existsSync(ini), false, 'the module saved a speed');
    // The JSON client's up tilts at the camera's own speed.
    const up = await json.request({ op: 'command', camera: 'lobby', command: 'up' });
    assert.strictEqual(up.type, 'answer', JSON.stringify(up));
    const tilting = await s.waitHead('tilting', (r) => r.moving.some((m) => m.what === 'tilt'));
    const word = before;
    const hex = (v) => v.toString(16).toUpperCase().padStart(2, '0');
    const sLo = Math.floor((word & 0xFF) * 63 / 100);
    const sHi = Math.floor((word >> 8) * 63 / 100);
    assert.ok(tilting.last_frame.startsWith(`EB 17 80 04 ${hex(sLo)} ${hex(sHi)}`), tilting.last_frame);
    await json.request({ op: 'stop', camera: 'lobby' });
    await s.waitHead('still', still);
  });

  await t.test('every ContinuousMove writes one frame, in its own direction', async () => {
    // The last stop's frames of every group are on the head first (the
    // 0x8E group's is the last of them).
    await s.waitHead('every group stopped', (r) => r.last_frame === 'EB 17 8E 00 00 00 A5');
    const since = s.last().frames;
    const turns = [[0, 0.5, '80 04'], [-0.5, 0, '80 02'], [0, 0.5, '80 04'], [0, 0.5, '80 04'],
                   [0.7, 0, '80 01']];
    // Apart by more than a frame time: a move still queued gives way to a
    // newer one of its group (docs/serve.md), which is not what is tested.
    for (const [x, y] of turns) {
      // A Timeout well past the test: the configured 1.5 s would stop a
      // move on a slow machine, a frame of its own.
      await call(cam, 'continuousMove', { profileToken, x, y, timeout: 20000 });
      await sleep(60);
    }
    await waitFor('the moves on the head', () => framesAfter(s, since).length >= turns.length);
    await sleep(200);
    const frames = framesAfter(s, since);
    assert.deepStrictEqual(frames.map((f) => f.slice(6, 11)), turns.map((turn) => turn[2]),
                           frames.join('\n'));
    await call(cam, 'stop', { profileToken });
    await s.waitHead('still', still);
    assert.strictEqual(fs.existsSync(ini), false);
  });

  await t.test('a move without Timeout stops after the configured ptz_timeout', async () => {
    const started = Date.now();
    await call(cam, 'continuousMove', { profileToken, x: 0, y: 0.5 });
    await s.waitHead('tilting', (r) => r.moving.some((m) => m.what === 'tilt'));
    await s.waitHead('still by itself', still, 6000);
    const took = Date.now() - started;
    assert.ok(took >= 1300 && took < 5000, `stopped after ${took} ms`);
  });

  await t.test('one preset book for both clients', async () => {
    // The configured home (9) and a JSON client's named store are in it.
    const stored = await json.request({ op: 'command', camera: 'lobby', command: 'store:0',
                                        name: 'Gate' });
    assert.strictEqual(stored.type, 'answer', JSON.stringify(stored));
    await json.request({ op: 'command', camera: 'lobby', command: 'store:1' });
    const listed = await call(cam, 'getPresets', { profileToken });
    assert.deepStrictEqual(Object.entries(listed).map(([n, token]) => n + '=' + token),
                           ['Gate=0', 'Preset 1=1', 'Preset 9=9']);
    // ONVIF's SetPreset without a token takes a number nobody uses.
    const set = await new Promise((resolve, reject) => cam.setPreset(
      { profileToken, presetName: 'Door' }, (e, d) => (e ? reject(e) : resolve(d))));
    assert.strictEqual(String(set[0].setPresetResponse[0].presetToken[0]), '2');
    await s.waitHead('preset 2 stored', (r) => r.presets.includes(2));
    const book = await json.request({ op: 'presets', camera: 'lobby' });
    assert.deepStrictEqual(book.presets, [{ preset: 0, name: 'Gate' }, { preset: 1 },
                                          { preset: 2, name: 'Door' }, { preset: 9 }]);
    // forget (27) from JSON and RemovePreset from ONVIF both leave the book.
    await json.request({ op: 'command', camera: 'lobby', command: 'forget:2' });
    await call(cam, 'removePreset', { profileToken, presetToken: '1' });
    const left = await json.request({ op: 'presets', camera: 'lobby' });
    assert.deepStrictEqual(left.presets.map((p) => p.preset), [0, 9]);
    const onDisk = JSON.parse(fs.readFileSync(path.join(s.dir, 'presets.json')));
    assert.deepStrictEqual(onDisk.cameras.lobby.presets, { 0: 'Gate' });
  });

  await t.test('a recorder finds the video: profile, stream, snapshot, Media2', async () => {
    const profiles = await call(cam, 'getProfiles');
    const profile = profiles[0];
    assert.strictEqual(profile.videoSourceConfiguration.sourceToken, 'video-lobby');
    assert.strictEqual(profile.videoEncoderConfiguration.encoding, 'H264');
    assert.deepStrictEqual(profile.videoEncoderConfiguration.resolution, { width: 704, height: 576 });
    assert.strictEqual(profile.PTZConfiguration.$.token, 'ptz-lobby');
    const stream = await call(cam, 'getStreamUri', { profileToken, protocol: 'RTSP' });
    assert.strictEqual(stream.uri, 'rtsp://10.0.0.9:554/ch1');
    const snapshot = await call(cam, 'getSnapshotUri', { profileToken });
    assert.strictEqual(snapshot.uri, 'http://10.0.0.9/snap.jpg');
    const media2 = await soap('<tr2:GetStreamUri><tr2:Protocol>RTSP</tr2:Protocol>' +
                              `<tr2:ProfileToken>${profileToken}</tr2:ProfileToken></tr2:GetStreamUri>`);
    assert.strictEqual(media2.status, 200, media2.text);
    assert.match(media2.text, /<tr2:Uri>rtsp:\/\/10\.0\.0\.9:554\/ch1<\/tr2:Uri>/);
    const services = await soap('<tds:GetServices xmlns:tds="http://www.onvif.org/ver10/device/wsdl">' +
                                '<tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>');
    assert.match(services.text, /<tds:XAddr>http:\/\/127\.0\.0\.1:8000\/onvif\/media2_service<\/tds:XAddr>/);
  });

  // Last: a speed (160) is saved, as it should be.
  await t.test('a client\'s stop and speed act on the move ONVIF started', async () => {
    // The driver's last move is up; ONVIF's left replaces it on the head.
    await json.request({ op: 'command', camera: 'lobby', command: 'up' });
    await call(cam, 'continuousMove', { profileToken, x: -0.5, y: 0, timeout: 20000 });
    await s.waitHead('panning left', (r) => r.moving.some((m) => m.what === 'pan') &&
                     !r.moving.some((m) => m.what === 'tilt'));
    await sleep(100);
    let since = s.last().frames;
    // A new speed re-sends no older up over it.
    const speed = await json.request({ op: 'speed', camera: 'lobby', speed: 0x3030 });
    assert.strictEqual(speed.type, 'answer', JSON.stringify(speed));
    await sleep(200);
    assert.deepStrictEqual(framesAfter(s, since), []);
    // A zoom through the driver, then the driver's stop (16): it reaches
    // the lens, and the server stops ONVIF's pan with it.
    await json.request({ op: 'command', camera: 'lobby', command: 'zoom-in' });
    await s.waitHead('zooming', (r) => r.moving.some((m) => m.what === 'zoom'));
    const stopped = await json.request({ op: 'command', camera: 'lobby', command: 'stop' });
    assert.strictEqual(stopped.type, 'answer', JSON.stringify(stopped));
    await s.waitHead('all still', still);
  });

  await t.test('the serial number is the server\'s own and stays', async () => {
    const info = await call(cam, 'getDeviceInformation');
    const state = JSON.parse(fs.readFileSync(path.join(s.dir, 'onvif-state.json')));
    assert.strictEqual(String(info.serialNumber), state.serial);
    assert.match(state.serial, /^TX-[0-9A-F]{16}$/);
  });
});
