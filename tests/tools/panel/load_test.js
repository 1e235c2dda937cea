// SPDX-License-Identifier: Apache-2.0
// How the page loads: /session and the WebSocket side by side, the first
// requests at once, and a login server's refused socket dropped quietly.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { PanelSite, ready, logIn, sleep } = require('./site');

// Run in the page before its script: each step of the load in order.
function watchLoad() {
  window.loadSteps = [];
  const step = (s) => window.loadSteps.push(s);
  const fetched = window.fetch;
  window.fetch = (url, ...rest) => {
    step(`fetch ${url}`);
    return fetched(url, ...rest).then((r) => { step(`answer ${url}`); return r; });
  };
  window.WebSocket = class extends window.WebSocket {
    constructor(...args) {
      super(...args);
      step('websocket');
      this.addEventListener('message', (m) => {
        const record = JSON.parse(m.data);
        if (record.type !== 'event') step(`answer ${record.op}`);
      });
    }
    send(text) {
      step(`send ${JSON.parse(text).op}`);
      super.send(text);
    }
  };
}

const steps = (page) => page.evaluate(() => window.loadSteps);

test('the page loads in few steps', async (t) => {
  await t.test('no login: the WebSocket opens before /session answers, ' +
               'cameras goes before subscribe is answered', async (one) => {
    const site = await new PanelSite().start();
    one.after(() => site.stop());
    const page = await ready(await site.open({ beforeLoad: watchLoad }));
    const got = await steps(page);
    const at = (s) => {
      assert.ok(got.includes(s), `${s} in ${got.join(', ')}`);
      return got.indexOf(s);
    };
    assert.ok(at('websocket') < at('answer session'), got.join(', '));
    const sent = got.filter((s) => s.startsWith('send '));
    assert.deepStrictEqual(sent.slice(0, 3), ['send subscribe', 'send clients', 'send cameras']);
    assert.ok(at('send cameras') < at('answer subscribe'), got.join(', '));
    await page.close();
  });

  await t.test('a login needed: the refused socket is dropped, no retries, ' +
               'then the login opens the panel', async (one) => {
    const site = await new PanelSite().start({ users: ['admin:secret'] });
    one.after(() => site.stop());
    const page = await site.open({ beforeLoad: watchLoad });
    await page.waitForSelector('aria/user name', { visible: true });
    // Past the first retry's back-off (0.5 s), had the refusal led to one.
    await sleep(1500);
    const sockets = (await steps(page)).filter((s) => s === 'websocket').length;
    assert.ok(sockets <= 1, `${sockets} WebSockets opened before logging in`);
    assert.ok(await page.$eval('#panel', (e) => e.hidden), 'the controls stay hidden');
    await logIn(page, 'admin', 'secret');
    await ready(page);
    await page.close();
  });
});
