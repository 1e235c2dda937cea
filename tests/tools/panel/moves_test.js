// SPDX-License-Identifier: Apache-2.0
// The panel's moves in headless Chromium, with mouse, touch and keyboard,
// each checked on the simulated heads: a move lasts while it is held and
// no way of leaving the page leaves a head moving.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { PanelSite, ready, sentOp, holds, centre, pressMouse, moving, rateOf, sleep, waitFor,
        tilting, still } = require('./site');

// Every control that moves while pressed, and what the head does then.
const controls = [
  ['up', [['tilt', 'up']]],
  ['down', [['tilt', 'down']]],
  ['left', [['pan', 'left']]],
  ['right', [['pan', 'right']]],
  ['up-left', [['tilt', 'up'], ['pan', 'left']]],
  ['up-right', [['tilt', 'up'], ['pan', 'right']]],
  ['down-left', [['tilt', 'down'], ['pan', 'left']]],
  ['down-right', [['tilt', 'down'], ['pan', 'right']]],
  ['zoom in', [['zoom', 'in']]],
  ['zoom out', [['zoom', 'out']]],
  ['focus far', [['focus', 'far']]],
  ['focus near', [['focus', 'near']]],
  ['iris open', [['iris', 'open']]],
  ['iris close', [['iris', 'close']]],
];

// The keys that move while held, as `tarvex jog` has them.
const keys = [
  ['ArrowUp', [['tilt', 'up']]],
  ['ArrowDown', [['tilt', 'down']]],
  ['ArrowLeft', [['pan', 'left']]],
  ['ArrowRight', [['pan', 'right']]],
  ['Home', [['tilt', 'up'], ['pan', 'left']]],
  ['PageUp', [['tilt', 'up'], ['pan', 'right']]],
  ['End', [['tilt', 'down'], ['pan', 'left']]],
  ['PageDown', [['tilt', 'down'], ['pan', 'right']]],
];

const movesAll = (expected) => (r) => r.moving.length === expected.length &&
  expected.every(([what, direction]) => moving(what, direction)(r));

// The longest gap between two of the page's refreshes of its held move.
function longestGap(sent) {
  let gap = 0;
  for (let i = 1; i < sent.length; ++i) gap = Math.max(gap, sent[i].at - sent[i - 1].at);
  return gap;
}

async function windowState(page, state) {
  const cdp = await page.createCDPSession();
  const { windowId } = await cdp.send('Browser.getWindowForTarget');
  await cdp.send('Browser.setWindowBounds', { windowId, bounds: { windowState: state } });
  await cdp.detach();
}

// How the page can be left while "up" is held, as a user leaves it.
const leavings = [
  ['closed', async (site, page) => page.close()],
  ['navigated away', async (site, page) => page.goto('about:blank')],
  ['minimised (hidden, as a locked phone)', async (site, page) => {
    await windowState(page, 'minimized');
  }],
  ['behind another tab (hidden)', async (site, page) => {
    const other = await site.browser.newPage();
    await other.bringToFront();
  }],
  // Headless windows keep their focus: another application's window
  // taking it is the event alone.
  ['blurred', async (site, page) =>
    page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')))],
  // The capture taken from the button (as a scroll or a dialog takes it):
  // the page sees lostpointercapture with the pointer's next move.
  ['its pointer capture lost', async (site, page) => {
    await page.evaluate(() => {
      for (const e of document.querySelectorAll('*')) {
        for (const id of [1, 0]) if (e.hasPointerCapture(id)) e.releasePointerCapture(id);
      }
    });
    const { x, y } = await centre(page, 'aria/up');
    await page.mouse.move(x + 2, y);
  }],
];

test('moves from the panel, and how they end', async (t) => {
  const site = await new PanelSite().start();
  t.after(() => site.stop());
  const json = await site.json();
  await site.keepStart();
  t.afterEach(async () => {
    await site.closePages();
    await site.backToStart();
  });

  await t.test('up held for a second tilts the head; released, still within 0.3 s', async () => {
    const page = await ready(await site.open(), 'lobby');
    const sent = await site.holdUpForASecond(page, 'lobby');
    assert.ok(still(site.head('yard')), 'the camera not chosen stays still');
    assert.ok(sent.length >= 2, `${sent.length} holds in a second`);
    for (const h of sent) {
      assert.strictEqual(h.camera, 'lobby');
      assert.strictEqual(h.command, 'up');
      assert.ok(Number.isInteger(h.speed), `a speed word of its own: ${JSON.stringify(h)}`);
    }
    assert.ok(longestGap(sent) < sent[0].hold_ms, `refreshed every ${longestGap(sent)} ms, ` +
              `its hold ${sent[0].hold_ms} ms`);
  });

  await t.test('every pad and lens control moves its group while pressed', async () => {
    const page = await ready(await site.open(), 'yard');
    for (const [name, expected] of controls) {
      await pressMouse(page, `aria/${name}`);
      await site.waitHead('yard', `moved by "${name}"`, movesAll(expected));
      await page.mouse.up();
      await site.stillWithin('yard', 1000);
    }
    assert.ok(still(site.head('lobby')));
    await page.close();
  });

  for (const [how, leave] of leavings) {
    await t.test(`the page ${how} while holding up: the head stops`, async () => {
      const page = await ready(await site.open(), 'lobby');
      const from = page.sent.length;
      await pressMouse(page, 'aria/up');
      await site.waitHead('lobby', 'tilting up', tilting);
      const hold = (await waitFor('the page\'s hold', () => holds(page, from)[0])).hold_ms;
      const left = Date.now();
      await leave(site, page);
      // At once or, for a page gone without a word, when its hold runs out.
      await site.stillWithin('lobby', hold + 500, left);
      // And it stays still: a page in the background does not take the
      // move up again, whatever its slowed timers do.
      await sleep(1500);
      assert.ok(still(site.head('lobby')), `moving again: ${JSON.stringify(site.head('lobby'))}`);
      // The window as it was, for the next page to open in.
      if (!page.isClosed()) await windowState(page, 'normal');
      for (const p of await site.browser.pages()) await p.close();
    });
  }

  await t.test('the network lost while holding up: the head stops, the page reconnects',
               async () => {
    const page = await ready(await site.open(), 'lobby');
    const from = page.sent.length;
    await pressMouse(page, 'aria/up');
    await site.waitHead('lobby', 'tilting up', tilting);
    const hold = (await waitFor('the page\'s hold', () => holds(page, from)[0])).hold_ms;
    const cut = Date.now();
    site.cutConnections();
    await site.stillWithin('lobby', hold + 500, cut);
    await page.mouse.up();
    await waitFor('a new WebSocket', () => page.sockets.length >= 2, 15000);
    // Back, it drives the head again.
    await waitFor('the page back', async () => {
      const since = page.sent.length;
      await pressMouse(page, 'aria/up');
      await sleep(200);
      await page.mouse.up();
      return holds(page, since).length > 0;
    }, 15000);
    await site.stillWithin('lobby', 1000);
  });

  await t.test('touch: a finger held on up tilts the head, lifted or cancelled it stops',
               async () => {
    const page = await ready(await site.open({ width: 390, height: 844, touch: true }), 'lobby');
    await page.evaluate(() => {
      window.pointerTypes = [];
      document.addEventListener('pointerdown', (e) => window.pointerTypes.push(e.pointerType),
                                true);
    });
    const { x, y } = await centre(page, 'aria/up');
    await page.touchscreen.touchStart(x, y);
    await site.waitHead('lobby', 'tilting up', tilting);
    const mark = site.mark();
    await sleep(600);
    assert.deepStrictEqual(site.since('lobby', mark).filter((r) => !tilting(r)), [],
                           'tilting while the finger stays');
    const lifted = Date.now();
    await page.touchscreen.touchEnd();
    await site.stillWithin('lobby', 300, lifted);
    // Held again, then cancelled by the browser (as a gesture it takes
    // over is): pointercancel.
    const cdp = await page.createCDPSession();
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart',
                                                 touchPoints: [{ x, y, id: 1 }] });
    await site.waitHead('lobby', 'tilting up again', tilting);
    const cancelled = Date.now();
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchCancel', touchPoints: [] });
    await site.stillWithin('lobby', 300, cancelled);
    assert.deepStrictEqual(await page.evaluate(() => window.pointerTypes), ['touch', 'touch']);
    await page.close();
  });

  await t.test('the keyboard: each arrow and diagonal moves while held', async () => {
    const page = await ready(await site.open(), 'yard');
    for (const [key, expected] of keys) {
      await page.keyboard.down(key);
      await site.waitHead('yard', `moved by ${key}`, movesAll(expected));
      // No key repeat comes from puppeteer: the page refreshes the hold.
      if (key === 'ArrowUp') {
        const mark = site.mark();
        await sleep(1000);
        assert.deepStrictEqual(site.since('yard', mark).filter((r) => !movesAll(expected)(r)), [],
                               'moving for a second');
      }
      const released = Date.now();
      await page.keyboard.up(key);
      await site.stillWithin('yard', 300, released);
    }
    await page.close();
  });

  await t.test('the keyboard: space and Escape stop what another client moves', async () => {
    const page = await ready(await site.open(), 'lobby');
    for (const key of ['Escape', ' ']) {
      const answer = await json.request({ op: 'command', camera: 'lobby', command: 'left',
                                          detach: true });
      assert.strictEqual(answer.type, 'answer', JSON.stringify(answer));
      await site.waitHead('lobby', 'panning', moving('pan', 'left'));
      const pressed = Date.now();
      await page.keyboard.press(key);
      await site.stillWithin('lobby', 1000, pressed);
    }
    await page.close();
  });

  await t.test('the keyboard: + and - step the speed, a digit recalls its preset', async () => {
    const page = await ready(await site.open(), 'lobby');
    const speed = () => page.$eval('aria/speed', (e) => Number(e.value));
    const before = await speed();
    await page.keyboard.press('-');
    assert.ok(await speed() < before, 'slower after -');
    await page.keyboard.press('+');
    await page.keyboard.press('+');
    assert.ok(await speed() > before, 'faster after + +');
    // Preset 3 stored where the head is, then the head moved away.
    await json.request({ op: 'command', camera: 'lobby', command: 'store:3' });
    await site.waitHead('lobby', 'preset 3 stored', (r) => r.presets.includes(3));
    const stored = site.head('lobby');
    await json.request({ op: 'command', camera: 'lobby', command: 'right@400ms', detach: true });
    await site.waitHead('lobby', 'away from preset 3', (r) => still(r) && r.pan > stored.pan + 1);
    await page.keyboard.press('3');
    const back = await site.waitHead('lobby', 'back at preset 3', (r) =>
      r.recalling === null && Math.abs(r.pan - stored.pan) < 0.01 && still(r));
    assert.strictEqual(back.tilt, stored.tilt);
    await page.close();
  });

  await t.test('the speed control: a move\'s own speed, kept only when asked', async () => {
    const page = await ready(await site.open(), 'lobby');
    const saved = (await json.request({ op: 'info', camera: 'lobby' })).speed;
    const settings = path.join(site.dir, 'ini', 'PTZ.ini');
    const file = () => (fs.existsSync(settings) ? fs.readFileSync(settings, 'latin1') : null);
    const before = file();
    const setSpeed = (value) => page.$eval('aria/speed', (e, v) => {
      e.value = String(v);
      e.dispatchEvent(new Event('input', { bubbles: true }));
      e.dispatchEvent(new Event('change', { bubbles: true }));
    }, value);
    const rates = [];
    for (const percent of [10, 100]) {
      await setSpeed(percent);
      await pressMouse(page, 'aria/up');
      rates.push(rateOf(await site.waitHead('lobby', 'tilting up', tilting), 'tilt'));
      await page.mouse.up();
      await site.stillWithin('lobby', 1000);
    }
    assert.ok(rates[1] > rates[0], `rates at 10% and 100%: ${rates}`);
    assert.strictEqual((await json.request({ op: 'info', camera: 'lobby' })).speed, saved,
                       'a move\'s speed leaves the camera\'s speed word');
    assert.strictEqual(file(), before, 'and its settings file');
    const from = page.sent.length;
    await (await page.waitForSelector('aria/keep this speed')).click();
    const kept = await sentOp(page, 'speed', from);
    assert.notStrictEqual(kept.speed, saved);
    await waitFor('the camera\'s speed word kept', async () =>
      (await json.request({ op: 'info', camera: 'lobby' })).speed === kept.speed);
    // Saved under the camera's identifier (lobby is 5).
    assert.match(file(), new RegExp(`^5=${kept.speed}\r?$`, 'm'));
    await page.close();
  });

  await t.test('stop and stop all end what other clients move', async () => {
    const page = await ready(await site.open(), 'lobby');
    for (const camera of ['lobby', 'yard']) {
      await json.request({ op: 'command', camera, command: 'zoom-in', detach: true });
    }
    await site.waitHead('lobby', 'zooming', moving('zoom'));
    await site.waitHead('yard', 'zooming', moving('zoom'));
    await (await page.waitForSelector('aria/stop')).click();
    await site.stillWithin('lobby', 1000);
    assert.ok(moving('zoom')(site.head('yard')), 'stop is the chosen camera\'s only');
    await (await page.waitForSelector('aria/stop all')).click();
    await site.stillWithin('yard', 1000);
    await page.close();
  });
});
