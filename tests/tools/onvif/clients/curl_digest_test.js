// SPDX-License-Identifier: Apache-2.0
// curl's HTTP Digest (a client nobody here wrote) against tarvex serve
// --onvif: the challenge, both algorithms, a wrong password, and the Host
// header never echoed into the addresses.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { execFile } = require('node:child_process');
const { Scenario, sleep, still, tilting } = require('./scenario');

const soap = (body) =>
  '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"' +
  ' xmlns:tds="http://www.onvif.org/ver10/device/wsdl"' +
  ' xmlns:tptz="http://www.onvif.org/ver20/ptz/wsdl" xmlns:tt="http://www.onvif.org/ver10/schema">' +
  `<s:Body>${body}</s:Body></s:Envelope>`;

// curl's answer: {status, head, body}; `args` go before the URL.
function curl(args, path, body) {
  return new Promise((resolve, reject) => {
    execFile('curl', ['-sS', '-D', '-', '-H', 'Content-Type: application/soap+xml', '--data-binary',
                      body, ...args, `http://127.0.0.1:8000${path}`], { timeout: 10000 },
             (error, stdout) => {
               if (error) return reject(error);
               // With --digest the 401 comes first; the last answer counts.
               const last = stdout.lastIndexOf('HTTP/1.1 ');
               const text = stdout.slice(last);
               const split = text.indexOf('\r\n\r\n');
               resolve({ status: Number(text.slice(9, 12)), head: text.slice(0, split),
                         body: text.slice(split + 4), all: stdout });
             });
  });
}

test('curl logs in by HTTP Digest', { skip: !require('node:fs').existsSync('/usr/bin/curl') && 'no curl' },
     async (t) => {
  const s = await new Scenario().start();
  let stopped = false;
  t.after(() => (stopped ? undefined : s.stop()));
  const move = soap('<tptz:ContinuousMove><tptz:ProfileToken>profile-lobby</tptz:ProfileToken>' +
                    '<tptz:Velocity><tt:PanTilt x="0" y="0.5"/></tptz:Velocity></tptz:ContinuousMove>');
  const stop = soap('<tptz:Stop><tptz:ProfileToken>profile-lobby</tptz:ProfileToken></tptz:Stop>');

  await t.test('without credentials: 401 with a challenge for each algorithm', async () => {
    const r = await curl([], '/onvif/ptz_service', stop);
    assert.strictEqual(r.status, 401);
    const challenges = r.head.split('\r\n').filter((l) => /^WWW-Authenticate: Digest /i.test(l));
    assert.strictEqual(challenges.length, 2, r.head);
    assert.match(challenges[0], /algorithm=SHA-256/);
    assert.match(challenges[1], /algorithm=MD5/);
    assert.match(r.body, /ter:NotAuthorized/);
  });

  await t.test('curl --digest moves and stops the head', async () => {
    const r = await curl(['--digest', '-u', 'admin:secret'], '/onvif/ptz_service', move);
    assert.strictEqual(r.status, 200, r.all);
    await s.waitHead('tilting up', tilting);
    const end = await curl(['--digest', '-u', 'admin:secret'], '/onvif/ptz_service', stop);
    assert.strictEqual(end.status, 200, end.all);
    await s.waitHead('still', still);
  });

  await t.test('a wrong password is refused with a new challenge', async () => {
    await sleep(300);  // the stop's frames are all out
    const before = s.last().frames;
    const r = await curl(['--digest', '-u', 'admin:guess'], '/onvif/ptz_service', move);
    assert.strictEqual(r.status, 401);
    assert.match(r.head, /WWW-Authenticate: Digest /);
    await sleep(200);
    assert.strictEqual(s.last().frames, before);
    assert.match(s.serveLog, /ONVIF login refused \(HTTP Digest\): user "admin" from 127\.0\.0\.1:\d+: wrong user name or password/);
    assert.doesNotMatch(s.serveLog, /guess|secret/);
  });

  await t.test('the addresses are the server\'s, whatever Host says', async () => {
    for (const host of ['127.0.0.1', 'evil.example', 'evil.example:80']) {
      const r = await curl(['--digest', '-u', 'admin:secret', '-H', `Host: ${host}`],
                           '/onvif/device_service',
                           soap('<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>'));
      assert.strictEqual(r.status, 200, r.all);
      assert.match(r.body, /<tt:XAddr>http:\/\/127\.0\.0\.1:8000\/onvif\/ptz_service<\/tt:XAddr>/);
      assert.doesNotMatch(r.body, /evil/);
    }
  });

  await t.test('the server ends cleanly on SIGTERM', async () => {
    stopped = true;
    const log = s.serveLog;
    assert.strictEqual(await s.stop(), 0, log);
  });
});
