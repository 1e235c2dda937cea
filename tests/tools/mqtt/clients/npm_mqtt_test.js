// SPDX-License-Identifier: Apache-2.0
// The npm mqtt package against tarvex serve --mqtt through a mosquitto of
// the test's own on loopback, with a tarvex camera head on the line: a
// command as MQTT 5 request / response (response topic and correlation
// data), and the state and discovery read as Home Assistant reads them.
// Run as `node FILE` (not under `node --test`, whose exit status would
// hide the 77 that says skipped where the package or mosquitto is
// missing).
'use strict';
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const { CameraHead, waitFor, ended, tilting, still } = require('../../camera_head');

let mqtt;
try {
  mqtt = require('mqtt');
} catch (e) {
  console.log('no npm mqtt client: run scripts/setup.sh');
  process.exit(77);
}
if (spawnSync('sh', ['-c', 'command -v mosquitto']).status !== 0) {
  console.log('no mosquitto: run scripts/setup.sh');
  process.exit(77);
}

const tool = process.env.TARVEX_TOOL;
const address = 0x17;

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

let dir, head, broker, brokerUrl, serve, serveLog = '', client;
// Every message the client saw, in order: {topic, text, packet}.
const seen = [];

// The latest message on `topic`.
function latest(topic) {
  for (let i = seen.length - 1; i >= 0; --i) if (seen[i].topic === topic) return seen[i];
  return null;
}

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvex-mqtt-'));
  const port = await freePort();
  fs.writeFileSync(path.join(dir, 'mosquitto.conf'),
                   `listener ${port} 127.0.0.1\npersistence false\nallow_anonymous true\n` +
                   (process.getuid() === 0 ? 'user root\n' : ''));
  broker = spawn('mosquitto', ['-c', path.join(dir, 'mosquitto.conf')], { stdio: 'ignore' });
  await waitFor('the broker', () => accepts(port), 5000);
  brokerUrl = `mqtt://127.0.0.1:${port}`;
  head = await new CameraHead().start({ link: path.join(dir, 'line') });
  fs.writeFileSync(path.join(dir, 'serve.ini'),
                   `[serve]\nport = ${head.line}\nsocket = none\n\n` +
                   `[mqtt]\nbroker = ${brokerUrl}\nname = line1\n\n` +
                   '[camera lobby]\nid = 5\naddress = 0x17\nhome = 9\n');
  serve = spawn(tool, ['serve', '--config', path.join(dir, 'serve.ini'), '--listen', '127.0.0.1:0'],
                { stdio: ['ignore', 'ignore', 'pipe'], cwd: dir });
  serve.stderr.on('data', (chunk) => { serveLog += chunk; });
  await waitFor('the server on the broker', () => serveLog.includes('MQTT: connected'), 10000);
  client = await mqtt.connectAsync(brokerUrl, { protocolVersion: 5, clientId: 'npm-mqtt-test' });
  client.on('message', (topic, payload, packet) => {
    seen.push({ topic, text: payload.toString(), packet });
  });
  await client.subscribeAsync(['homeassistant/#', 'tarvex/line1/#', 'replies/npm'], { qos: 1 });
});

after(async () => {
  if (client) await client.endAsync();
  if (serve) { serve.kill('SIGTERM'); await ended(serve); }
  if (head) await head.stop();
  if (broker) { broker.kill('SIGTERM'); await ended(broker); }
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test('a request with a response topic is answered there with its correlation data', async () => {
  client.publish('tarvex/line1/lobby/command',
                 JSON.stringify({ op: 'command', command: 'up@600ms', id: 41 }),
                 { qos: 1, properties: { responseTopic: 'replies/npm',
                                         correlationData: Buffer.from('ask-41') } });
  const reply = await waitFor('the answer', () => latest('replies/npm'));
  assert.strictEqual(reply.packet.properties.correlationData.toString(), 'ask-41');
  const answer = JSON.parse(reply.text);
  assert.strictEqual(answer.type, 'answer', reply.text);
  assert.strictEqual(answer.id, 41);
  await head.waitHead(address, 'the head tilting up', tilting, 3000);
  await head.waitHead(address, 'the timed stop', still, 5000);
  assert.strictEqual(latest('tarvex/line1/lobby/result'), null, 'answered on the result topic too');
});

test('the state is retained JSON, and follows the head', async () => {
  const fresh = await mqtt.connectAsync(brokerUrl, { protocolVersion: 5 });
  try {
    const retained = new Promise((resolve) => fresh.on('message', (topic, payload, packet) => {
      if (topic === 'tarvex/line1/lobby/state') resolve({ payload, packet });
    }));
    await fresh.subscribeAsync('tarvex/line1/lobby/state');
    const { payload, packet } = await retained;
    assert.ok(packet.retain, 'not retained');
    const state = JSON.parse(payload.toString());
    assert.strictEqual(state.camera, 'lobby');
    assert.ok(Array.isArray(state.moving));
    assert.strictEqual(typeof state.touring, 'boolean');
  } finally {
    await fresh.endAsync();
  }
  const status = await waitFor('the status', () => latest('tarvex/line1/status'));
  assert.strictEqual(status.text, 'online');
});

test('discovery reads as Home Assistant reads it, and its buttons drive the head', async () => {
  const node = 'homeassistant/button/tarvex_line1_lobby';
  const up = await waitFor('the up button', () => latest(`${node}/up/config`));
  const config = JSON.parse(up.text);
  assert.ok(up.packet.retain, 'discovery not retained');
  assert.strictEqual(config.availability_topic, 'tarvex/line1/status');
  assert.strictEqual(config.unique_id, 'tarvex_line1_lobby_up');
  assert.deepStrictEqual(config.device.identifiers, ['tarvex_line1_lobby']);
  assert.strictEqual(config.device.via_device, 'tarvex_line1');
  const server = await waitFor('the server\'s device',
                               () => latest('homeassistant/binary_sensor/tarvex_line1/status/config'));
  assert.deepStrictEqual(JSON.parse(server.text).device.identifiers, ['tarvex_line1']);
  const home = JSON.parse((await waitFor('the home button', () => latest(`${node}/home/config`))).text);
  assert.strictEqual(home.payload_press, 'recall:9');
  const sensor = JSON.parse((await waitFor('the state sensor',
      () => latest('homeassistant/sensor/tarvex_line1_lobby/state/config'))).text);
  assert.strictEqual(sensor.state_topic, 'tarvex/line1/lobby/state');
  assert.strictEqual(sensor.json_attributes_topic, 'tarvex/line1/lobby/state');

  // Pressed as Home Assistant presses it: the payload on the command topic.
  client.publish(config.command_topic, config.payload_press, { qos: config.qos });
  await head.waitHead(address, 'the head tilting up', tilting, 3000);
  await head.waitHead(address, 'the button\'s short move ending', still, 5000);
  // The state sensor's topic said so meanwhile.
  await waitFor('a state with the move', () => seen.some(
    (m) => m.topic === sensor.state_topic && JSON.parse(m.text).moving.includes('move')));
});
