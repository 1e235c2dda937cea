// SPDX-License-Identifier: Apache-2.0
// A gamepad on the panel (a pad the test sets, as gamepad.js makes it),
// each step checked on the simulated head.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { PanelSite, ready, moving, rateOf, sleep, still } = require('./site');
const { installPad } = require('./gamepad');

const tiltingUp = moving('tilt', 'up');
const panningRight = moving('pan', 'right');

test('a gamepad drives the head and stops it', async (t) => {
  const site = await new PanelSite().start();
  t.after(() => site.stop());
  const json = await site.json();
  const page = await ready(await site.open({ beforeLoad: installPad }), 'lobby');
  const axes = (values) => page.evaluate((v) => window.testPad.axes(v), values);
  const button = (n, value) => page.evaluate((b, v) => window.testPad.button(b, v), n, value);
  await site.keepStart();
  t.afterEach(async () => {
    await page.evaluate(() => window.testPad.reset());
    await site.backToStart();
  });

  // Panned: a pan has no stop (a tilt at full speed meets its own within a
  // second).
  await t.test('the left stick: halfway and fully right give two speeds', async () => {
    await axes([0.5, 0, 0, 0]);
    const half = rateOf(await site.waitHead('lobby', 'panning right', panningRight), 'pan');
    await axes([1, 0, 0, 0]);
    const full = rateOf(await site.waitHead('lobby', 'panning faster',
                                            (r) => rateOf(r, 'pan') > half), 'pan');
    assert.ok(full > half, `rates ${half} then ${full}`);
    // Held a while with the stick where it is: the page refreshes its hold.
    const mark = site.mark();
    await sleep(1000);
    assert.deepStrictEqual(site.since('lobby', mark).filter((r) => rateOf(r, 'pan') !== full), []);
    const released = Date.now();
    await axes([0.1, -0.1, 0, 0]);  // inside the dead zone
    await site.stillWithin('lobby', 500, released);
  });

  await t.test('the left stick\'s eight ways', async () => {
    const ways = [
      [[0, -1], [['tilt', 'up']]], [[0, 1], [['tilt', 'down']]],
      [[-1, 0], [['pan', 'left']]], [[1, 0], [['pan', 'right']]],
      [[-0.7, -0.7], [['tilt', 'up'], ['pan', 'left']]],
      [[0.7, -0.7], [['tilt', 'up'], ['pan', 'right']]],
      [[-0.7, 0.7], [['tilt', 'down'], ['pan', 'left']]],
      [[0.7, 0.7], [['tilt', 'down'], ['pan', 'right']]],
    ];
    for (const [[x, y], expected] of ways) {
      await axes([x, y, 0, 0]);
      await site.waitHead('lobby', `moved by the stick at ${x},${y}`, (r) =>
        r.moving.length === expected.length && expected.every(([w, d]) => moving(w, d)(r)));
      await axes([0, 0, 0, 0]);
      await site.stillWithin('lobby', 1000);
      await site.backToStart();
    }
  });

  await t.test('the right stick and the triggers zoom', async () => {
    const zooms = [
      [() => axes([0, 0, 0, -1]), 'in', () => axes([0, 0, 0, 0])],
      [() => axes([0, 0, 0, 1]), 'out', () => axes([0, 0, 0, 0])],
      [() => button(7, 1), 'in', () => button(7, 0)],
      [() => button(6, 1), 'out', () => button(6, 0)],
    ];
    const directions = [];
    for (const [press, direction, release] of zooms) {
      await press();
      await site.waitHead('lobby', `zooming ${direction}`, moving('zoom', direction));
      directions.push(direction);
      await release();
      await site.stillWithin('lobby', 1000);
    }
    assert.deepStrictEqual(directions, ['in', 'out', 'in', 'out']);
  });

  await t.test('buttons 0 to 3 recall presets 1 to 4', async () => {
    const pans = {};
    for (let n = 1; n <= 4; ++n) {
      const from = site.head('lobby').pan;
      await json.request({ op: 'command', camera: 'lobby', command: 'right@200ms', detach: true });
      pans[n] = (await site.waitHead('lobby', 'moved on', (r) => still(r) && r.pan > from + 1)).pan;
      await json.request({ op: 'command', camera: 'lobby', command: `store:${n}` });
      await site.waitHead('lobby', `preset ${n} stored`, (r) => r.presets.includes(n));
    }
    for (const [b, preset] of [[2, 3], [0, 1], [3, 4], [1, 2]]) {
      await button(b, 1);
      await site.waitHead('lobby', `button ${b} at preset ${preset}`, (r) =>
        r.recalling === null && still(r) && Math.abs(r.pan - pans[preset]) < 0.01);
      await button(b, 0);
    }
  });

  await t.test('the gamepad pulled out while the stick is up: still', async () => {
    await axes([0, -1, 0, 0]);
    await site.waitHead('lobby', 'tilting up', tiltingUp);
    const pulled = Date.now();
    await page.evaluate(() => window.testPad.disconnect());
    await site.stillWithin('lobby', 500, pulled);
    await sleep(1000);
    assert.ok(still(site.head('lobby')), 'nothing moves without the pad');
  });

  await t.test('the page hidden while the stick is up: still', async () => {
    await axes([0, -1, 0, 0]);
    await site.waitHead('lobby', 'tilting up', tiltingUp);
    const hidden = Date.now();
    const other = await site.browser.newPage();
    await other.bringToFront();
    await site.stillWithin('lobby', 1000, hidden);
    await sleep(1000);
    assert.ok(still(site.head('lobby')), 'a hidden page does not poll the pad');
    await axes([0, 0, 0, 0]);  // before the page is seen again
    await other.close();
    await page.bringToFront();
  });
});
