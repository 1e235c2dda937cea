// SPDX-License-Identifier: Apache-2.0
// The panel's presets and tours, and two panels on one server: each step
// checked on the simulated heads and through a JSON client of the server.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { PanelSite, ready, choose, sentOp, pressMouse, sleep, waitFor, tilting, still } =
  require('./site');

const cameras = [{ name: 'lobby', id: 5, address: 0x17, keys: 'home = 9\n' },
                 { name: 'yard', id: 6, address: 0x18, keys: 'tour = 1:0x4E4E:2 2:0x4E4E:2\n' }];

// The visible text of the element found by `selector`, or null without one.
async function text(page, selector) {
  const handle = await page.$(selector);
  return handle ? handle.evaluate((e) => e.textContent.replace(/\s+/g, ' ').trim()) : null;
}

async function type(page, name, value) {
  const input = await page.waitForSelector(`aria/${name}`);
  await input.click({ count: 3 });
  await input.type(String(value));
}

async function click(page, name) { await (await page.waitForSelector(`aria/${name}`)).click(); }

const touring = async (json, camera) =>
  (await json.request({ op: 'cameras' })).cameras.find((c) => c.camera === camera).touring;

test('presets and tours from the panel', async (t) => {
  const site = await new PanelSite().start({ cameras });
  t.after(() => site.stop());
  const json = await site.json();
  // The home preset, stored with a name before the page opens.
  await json.request({ op: 'command', camera: 'lobby', command: 'store:9', name: 'Entrance' });
  await site.waitHead('lobby', 'preset 9 stored', (r) => r.presets.includes(9));
  const page = await ready(await site.open(), 'lobby');

  await t.test('the book as the server holds it, the home preset marked', async () => {
    await page.waitForSelector('aria/preset 9');
    const shown = await text(page, 'aria/preset 9');
    assert.match(shown, /Entrance/);
    assert.match(shown, /\(home\)/);
    assert.ok(await page.$('aria/forget preset 9'));
  });

  let gate = null;  // where the head was when preset 4 was stored
  await t.test('stored with a name: the head has it, a JSON client reads its name', async () => {
    await json.request({ op: 'command', camera: 'lobby', command: 'right@300ms', detach: true });
    gate = await site.waitHead('lobby', 'moved', (r) => still(r) && r.pan > 1);
    const from = page.sent.length;
    await type(page, 'preset number', 4);
    await type(page, 'preset name', 'Gate');
    await click(page, 'store preset');
    await site.waitHead('lobby', 'preset 4 stored', (r) => r.presets.includes(4));
    // Typed into a field, a digit is no key for recalling a preset.
    assert.deepStrictEqual(page.sent.slice(from).filter((f) => /recall/.test(f.command)), []);
    const book = await json.request({ op: 'presets', camera: 'lobby' });
    assert.deepStrictEqual(book.presets.find((p) => p.preset === 4), { preset: 4, name: 'Gate' });
    await page.waitForSelector('aria/preset 4');
    assert.match(await text(page, 'aria/preset 4'), /Gate/);
    assert.doesNotMatch(await text(page, 'aria/preset 4'), /home/);
  });

  await t.test('recalled: the head goes back to it', async () => {
    await json.request({ op: 'command', camera: 'lobby', command: 'left@500ms', detach: true });
    await site.waitHead('lobby', 'away', (r) => still(r) && Math.abs(r.pan - gate.pan) > 1);
    await click(page, 'preset 4');
    const back = await site.waitHead('lobby', 'back at preset 4', (r) =>
      r.recalling === null && still(r) && Math.abs(r.pan - gate.pan) < 0.01);
    assert.strictEqual(back.tilt, gate.tilt);
  });

  await t.test('forgotten: gone from the head, the book and the page', async () => {
    await click(page, 'forget preset 4');
    await site.waitHead('lobby', 'preset 4 forgotten', (r) => !r.presets.includes(4));
    await waitFor('the book without 4', async () => !(await json.request(
      { op: 'presets', camera: 'lobby' })).presets.some((p) => p.preset === 4));
    await waitFor('no button for preset 4', async () => !(await page.$('aria/preset 4')));
    assert.ok(await page.$('aria/preset 9'), 'the others stay');
  });

  await t.test('the configured tour stopped and started', async () => {
    await choose(page, 'yard');
    assert.strictEqual(await touring(json, 'yard'), true, 'it starts at launch');
    await click(page, 'stop tour');
    await waitFor('the tour stopped', async () => !(await touring(json, 'yard')));
    const from = page.sent.length;
    await click(page, 'start tour');
    await waitFor('the tour started', () => touring(json, 'yard'));
    const started = await sentOp(page, 'tour_start', from);
    assert.strictEqual(started.entries, undefined, 'the configured tour has no entries');
    await click(page, 'stop tour');
    await waitFor('the tour stopped', async () => !(await touring(json, 'yard')));
  });

  await t.test('a tour edited from the presets', async () => {
    await choose(page, 'lobby');
    await json.request({ op: 'command', camera: 'lobby', command: 'store:5', name: 'Dock' });
    await site.waitHead('lobby', 'preset 5 stored', (r) => r.presets.includes(5));
    await type(page, 'tour presets', '9 5');
    await type(page, 'dwell seconds', 1);
    const from = page.sent.length;
    await click(page, 'start this tour');
    await waitFor('the tour started', () => touring(json, 'lobby'));
    const started = await sentOp(page, 'tour_start', from);
    assert.strictEqual(started.camera, 'lobby');
    assert.deepStrictEqual(started.entries.map((e) => e.split(':')[0]).map(Number), [9, 5]);
    assert.ok(started.entries.every((e) => Number(e.split(':')[2]) === 1), started.entries);
    // The head is taken to both presets in turn.
    const mark = site.mark();
    await waitFor('both presets recalled', () => {
      const seen = new Set(site.since('lobby', mark).map((r) => r.recalling));
      return seen.has(9) && seen.has(5);
    }, 15000);
    await click(page, 'stop tour');
    await waitFor('the tour stopped', async () => !(await touring(json, 'lobby')));
  });
});

test('two panels at once see each other', async (t) => {
  const site = await new PanelSite().start();
  t.after(() => site.stop());
  const mine = await ready(await site.open(), 'lobby');
  const theirs = await ready(await site.open({ context: await site.context() }), 'lobby');
  const state = (page) => text(page, 'aria/state[role="status"]');

  await t.test('each lists both in "operators"', async () => {
    for (const page of [mine, theirs]) {
      await waitFor('two panels listed', async () =>
        ((await text(page, 'aria/operators')) || '').match(/websocket/g)?.length >= 2);
    }
  });

  await t.test('one\'s held move shows on the other, and its release', async () => {
    const idle = await state(theirs);
    await pressMouse(mine, 'aria/up');
    await site.waitHead('lobby', 'tilting up', tilting);
    const during = await waitFor('the move shown', async () => {
      const now = await state(theirs);
      return now !== idle ? now : null;
    });
    await sleep(300);
    assert.strictEqual(await state(theirs), during, 'steady while it is held');
    await mine.mouse.up();
    await site.stillWithin('lobby', 1000);
    await waitFor('the stop shown', async () => (await state(theirs)) !== during);
  });

  await t.test('the other one\'s page closed: listed no more', async () => {
    await theirs.close();
    await waitFor('one panel listed', async () =>
      ((await text(mine, 'aria/operators')) || '').match(/websocket/g)?.length === 1);
  });
});
