// SPDX-License-Identifier: Apache-2.0
// Logging in to the panel (tarvex serve --users) in headless Chromium: the
// form, the session cookie, logging out, a wrong password and a view-only
// user, each checked on the simulated head too.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { PanelSite, ready, logIn, pressMouse, sleep, waitFor, tilting, still } = require('./site');
const { installPad } = require('./gamepad');

const users = ['admin:secret', 'view-only viewer:watch'];

// In the page: what /session answers, as the page's own fetch sees it.
const session = (page) => page.evaluate(async () => {
  const r = await fetch('/session', { credentials: 'same-origin' });
  return { status: r.status, body: r.status === 200 ? await r.json() : null };
});

// In the page: whether a WebSocket to /ws opens, and with it what a
// request answers (null when the socket did not open).
const tryRequest = (page, request) => page.evaluate((r) => new Promise((resolve) => {
  const ws = new WebSocket(`ws://${location.host}/ws`);
  ws.onmessage = (m) => {
    const a = JSON.parse(m.data);
    if (a.id === r.id) { ws.close(); resolve(a); }
  };
  ws.onopen = () => ws.send(JSON.stringify(r));
  ws.onclose = () => resolve(null);
}), request);

// The page logged out: no session, and /ws refused.
async function loggedOut(page) {
  assert.strictEqual((await session(page)).status, 401);
  assert.strictEqual(await tryRequest(page, { id: 1, op: 'cameras' }), null);
}

test('logging in to the panel', async (t) => {
  const site = await new PanelSite().start({ users });
  t.after(() => site.stop());
  t.afterEach(() => site.closePages());

  await t.test('no session: the login form, and /ws refused', async () => {
    const page = await site.open();
    await page.waitForSelector('aria/user name');
    await loggedOut(page);
    await page.close();
  });

  await t.test('a wrong password: refused with a message, nothing opened', async () => {
    const page = await site.open();
    await logIn(page, 'admin', 'wrong');
    const alert = await page.waitForSelector('[role="alert"]', { visible: true });
    assert.ok((await alert.evaluate((e) => e.textContent)).trim().length > 0);
    assert.deepStrictEqual(await page.cookies(), []);
    await loggedOut(page);
    await page.close();
  });

  await t.test('an operator logs in, moves the head and logs out', async () => {
    const context = await site.context();
    const page = await ready(await logInPage(site, context, 'admin', 'secret'), 'lobby');
    const cookies = await page.cookies();
    assert.strictEqual(cookies.length, 1, JSON.stringify(cookies));
    const [cookie] = cookies;
    assert.strictEqual(cookie.httpOnly, true);
    assert.strictEqual(cookie.sameSite, 'Strict');
    assert.strictEqual(cookie.path, '/');
    assert.ok(cookie.expires > Date.now() / 1000, `an expiry: ${cookie.expires}`);
    assert.strictEqual(await page.evaluate(() => document.cookie), '', 'not for scripts');
    const { status, body } = await session(page);
    assert.strictEqual(status, 200);
    assert.strictEqual(body.user, 'admin');
    assert.strictEqual(body.view_only, false);
    await pressMouse(page, 'aria/up');
    await site.waitHead('lobby', 'tilting up', tilting);
    await page.mouse.up();
    await site.stillWithin('lobby', 1000);
    await (await page.waitForSelector('aria/log out')).click();
    await page.waitForSelector('aria/user name');
    await loggedOut(page);
    await context.close();
  });

  await t.test('a view-only user sees the state and moves nothing', async () => {
    const context = await site.context();
    const page = await ready(await logInPage(site, context, 'viewer', 'watch', installPad),
                             'lobby');
    assert.strictEqual((await session(page)).body.view_only, true);
    assert.match(await page.evaluate(() => document.body.innerText), /view only/i);
    for (const name of ['up', 'down-left', 'zoom in', 'iris close']) {
      const disabled = await (await page.waitForSelector(`aria/${name}`))
        .evaluate((e) => e.disabled || e.getAttribute('aria-disabled') === 'true');
      assert.ok(disabled, `"${name}" disabled`);
    }
    // The mouse, a key and the gamepad's stick at once.
    await pressMouse(page, 'aria/up');
    await page.keyboard.down('ArrowUp');
    await page.evaluate(() => window.testPad.axes([1, -1, 0, -1]));
    await sleep(700);
    assert.ok(still(site.head('lobby')), 'a view-only user\'s press moves nothing');
    await page.evaluate(() => window.testPad.axes([0, 0, 0, 0]));
    await page.keyboard.up('ArrowUp');
    await page.mouse.up();
    // The server refuses it too, whatever a page would send.
    const refused = await tryRequest(page, { id: 3, op: 'hold', camera: 'lobby', command: 'up' });
    assert.strictEqual(refused.error, 'forbidden', JSON.stringify(refused));
    const read = await tryRequest(page, { id: 4, op: 'cameras' });
    assert.strictEqual(read.type, 'answer');
    // Another client's move shows on the view-only page.
    const state = () => page.$eval('aria/state[role="status"]', (e) => e.textContent);
    const idle = await state();
    const json = await site.json();
    await json.request({ op: 'hold', camera: 'lobby', command: 'up', hold_ms: 60000 });
    await site.waitHead('lobby', 'tilting up', tilting);
    await waitFor('the move shown', async () => (await state()) !== idle);
    await json.request({ op: 'stop', camera: 'lobby' });
    await site.stillWithin('lobby', 1000);
    await context.close();
  });
});

// A new page of `context`, logged in as `user`.
async function logInPage(site, context, user, password, beforeLoad = null) {
  const page = await site.open({ context, beforeLoad });
  await logIn(page, user, password);
  return page;
}
