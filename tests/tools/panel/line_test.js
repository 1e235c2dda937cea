// SPDX-License-Identifier: Apache-2.0
// The panel with the server's line on the network (the head as a serial
// device server's raw TCP port presents it, and ser2net's RFC 2217
// accepter in front of the head): the same moves and stops as on a
// pseudo-terminal, checked on the head.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { CameraHead } = require('../camera_head');
const { PanelSite, ready, pressMouse, holds, waitFor, still } = require('./site');

for (const line of ['tcp', 'ser2net']) {
  test(`the panel over a network line (${line})`, async (t) => body(t, line));
}

async function body(t, line) {
  const site = await new PanelSite().start({ line });
  t.after(() => site.stop());
  t.afterEach(() => site.closePages());

  await t.test('up held for a second tilts the head; released, still within 0.3 s', async () => {
    await site.holdUpForASecond(await ready(await site.open(), 'lobby'), 'lobby');
  });

  await t.test('the page closed while holding: still within the hold time', async () => {
    const page = await ready(await site.open(), 'yard');
    const from = page.sent.length;
    await pressMouse(page, 'aria/down-right');
    await site.waitHead('yard', 'moving', (r) => r.moving.length === 2);
    const hold = (await waitFor('the page\'s hold', () => holds(page, from)[0])).hold_ms;
    const closed = Date.now();
    await page.close();
    await site.stillWithin('yard', hold + 500, closed);
    assert.ok(still(site.head('lobby')));
  });

  if (line !== 'tcp') return;
  await t.test('the line lost shows on the page; back, the page drives the head again',
               async () => {
    const page = await ready(await site.open(), 'lobby');
    const state = () => page.$eval('aria/state[role="status"]', (e) => e.textContent);
    assert.doesNotMatch(await state(), /lost/i);
    const address = site.bus.line;
    await site.bus.stop();
    await waitFor('the line lost on the page', async () => /lost/i.test(await state()), 15000);
    // The serial device server back on the same port: the server's line
    // comes back by itself.
    site.bus = await new CameraHead().start({ line: 'tcp', listen: address });
    await waitFor('the line back on the page', async () => !/lost/i.test(await state()), 30000);
    await site.holdUpForASecond(page, 'lobby');
  });
}
