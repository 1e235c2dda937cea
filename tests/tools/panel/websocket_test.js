// SPDX-License-Identifier: Apache-2.0
// Chromium's own WebSocket (its handshake, with the extensions it offers,
// and its masked frames) against the server's /ws, without the page's
// scripts: what every panel stands on. Checked on the head.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { PanelSite, tilting, still } = require('./site');

// In the page: opens /ws on the page's origin and keeps it as window.ws,
// with what arrives in window.got.
async function openSocket(page) {
  return page.evaluate(() => new Promise((resolve, reject) => {
    window.got = [];
    window.ws = new WebSocket(`ws://${location.host}/ws`);
    window.ws.onmessage = (m) => window.got.push(JSON.parse(m.data));
    window.ws.onopen = () => resolve(window.ws.extensions);
    window.ws.onerror = () => reject(new Error('the WebSocket failed'));
  }));
}

// In the page: sends `request` and resolves with the answer of its id.
function ask(page, request) {
  return page.evaluate((r) => new Promise((resolve) => {
    window.ws.send(JSON.stringify(r));
    const look = () => {
      const a = window.got.find((g) => g.id === r.id && g.type !== 'event');
      if (a) resolve(a); else setTimeout(look, 10);
    };
    look();
  }), request);
}

test('a browser\'s WebSocket drives the head through /ws', async (t) => {
  const site = await new PanelSite().start();
  t.after(() => site.stop());
  const page = await site.open();

  await t.test('opens without an extension it did not get', async () => {
    // The server takes no permessage-deflate: a browser that thought it
    // had it would send compressed frames the server cannot read.
    assert.strictEqual(await openSocket(page), '');
    const answer = await ask(page, { id: 1, op: 'cameras' });
    assert.deepStrictEqual(answer.cameras.map((c) => c.camera), ['lobby', 'yard']);
  });

  await t.test('a held move tilts the head and runs out unrefreshed', async () => {
    const answer = await ask(page, { id: 2, op: 'hold', camera: 'lobby', command: 'up',
                                     hold_ms: 400 });
    assert.strictEqual(answer.type, 'answer', JSON.stringify(answer));
    await site.waitHead('lobby', 'tilting up', tilting);
    await site.stillWithin('lobby', 3000);
  });

  await t.test('the socket closed by the browser stops its moves', async () => {
    await ask(page, { id: 3, op: 'hold', camera: 'yard', command: 'left', hold_ms: 60000 });
    await site.waitHead('yard', 'panning', (r) => r.moving.length > 0);
    await page.evaluate(() => window.ws.close());
    await site.stillWithin('yard', 3000);
  });

  await t.test('a page closed with its socket open stops its moves', async () => {
    const other = await site.open();
    await openSocket(other);
    await ask(other, { id: 4, op: 'hold', camera: 'lobby', command: 'up', hold_ms: 60000 });
    await site.waitHead('lobby', 'tilting up', tilting);
    await other.close();
    await site.stillWithin('lobby', 3000);
    assert.ok(still(site.head('yard')));
  });
});
