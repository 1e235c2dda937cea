// SPDX-License-Identifier: Apache-2.0
// The panel over TLS (--http-cert, --http-key) with a login, as a site puts
// it on a network: the page and its WebSocket encrypted, the session cookie
// for secure connections only, and the moves as on plain HTTP, checked on
// the simulated head.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { PanelSite, ready, logIn, pressMouse, holds, waitFor, tilting } = require('./site');

// A page of a browser context of its own, logged in as the operator.
async function loggedIn(site) {
  const page = await site.open({ context: await site.context() });
  await logIn(page, 'admin', 'secret');
  return ready(page, 'lobby');
}

test('the panel over TLS', async (t) => {
  const site = await new PanelSite().start({ tls: true, users: ['admin:secret'] });
  t.after(() => site.stop());
  t.afterEach(() => site.closePages());

  await t.test('logged in over https: a secure cookie and a wss socket', async () => {
    const page = await loggedIn(site);
    assert.match(page.url(), /^https:\/\/127\.0\.0\.1:8080\//);
    const [cookie] = await page.cookies();
    assert.strictEqual(cookie.secure, true, JSON.stringify(cookie));
    assert.strictEqual(cookie.httpOnly, true);
    assert.strictEqual(cookie.sameSite, 'Strict');
    assert.ok(page.sockets.length > 0 && page.sockets.every((u) => u.startsWith('wss://')),
              page.sockets.join(' '));
    await site.holdUpForASecond(page, 'lobby');
  });

  await t.test('the page closed while holding: still within the hold time', async () => {
    const page = await loggedIn(site);
    const from = page.sent.length;
    await pressMouse(page, 'aria/up');
    await site.waitHead('lobby', 'tilting up', tilting);
    const hold = (await waitFor('the page\'s hold', () => holds(page, from)[0])).hold_ms;
    const closed = Date.now();
    await page.close();
    await site.stillWithin('lobby', hold + 500, closed);
  });
});
