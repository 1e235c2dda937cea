// SPDX-License-Identifier: Apache-2.0
// The panel as people use pages: every control found by its accessible
// name and role, a phone's width without sideways scrolling, the stops in
// view, the frame log hidden until asked; screenshots at a desk's and a
// phone's size kept with the test's output.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { PanelSite, ready, pressMouse, waitFor, still } = require('./site');

// Every control the page has, by its accessible name, and its role (null:
// any role).
const named = [
  ...['up', 'down', 'left', 'right', 'up-left', 'up-right', 'down-left', 'down-right',
      'zoom in', 'zoom out', 'focus far', 'focus near', 'iris open', 'iris close',
      'stop', 'stop all', 'keep this speed', 'store preset', 'start tour', 'stop tour',
      'start this tour', 'frame log', 'preset 2', 'forget preset 2'].map((n) => [n, 'button']),
  ['camera', 'combobox'],
  ['state', 'status'],
  ['operators', null],
  ['speed', 'slider'],
  ['preset number', 'spinbutton'],
  ['preset name', 'textbox'],
  ['tour presets', 'textbox'],
  ['dwell seconds', 'spinbutton'],
];

const sizes = [{ width: 1280, height: 800, touch: false },
               { width: 390, height: 844, touch: true }];

test('the panel\'s layout and names', async (t) => {
  const site = await new PanelSite().start();
  t.after(() => site.stop());
  t.afterEach(() => site.closePages());
  const json = await site.json();
  await json.request({ op: 'command', camera: 'lobby', command: 'store:2', name: 'Stairs' });
  await site.waitHead('lobby', 'preset 2 stored', (r) => r.presets.includes(2));

  await t.test('every control has its accessible name and role', async () => {
    const page = await ready(await site.open(), 'lobby');
    await page.waitForSelector('aria/preset 2');
    const missing = [];
    for (const [name, role] of named) {
      const selector = role ? `aria/${name}[role="${role}"]` : `aria/${name}`;
      if (!(await page.$(selector))) missing.push(role ? `${name} (${role})` : name);
    }
    assert.deepStrictEqual(missing, []);
    const chooser = await page.$('aria/camera');
    const options = await chooser.evaluate((e) => [...e.options].map((o) => [o.value, o.text]));
    assert.deepStrictEqual(options, [['lobby', 'lobby'], ['yard', 'yard']]);
    const range = await page.$eval('aria/speed', (e) => [e.type, e.min, e.max]);
    assert.deepStrictEqual(range, ['range', '1', '100']);
    await page.close();
  });

  for (const { width, height, touch } of sizes) {
    await t.test(`at ${width}x${height}: no sideways scrolling, the stops in view`, async () => {
      const page = await ready(await site.open({ width, height, touch }), 'lobby');
      await page.waitForSelector('aria/preset 2');
      const widths = await page.evaluate(() => [document.documentElement.scrollWidth,
                                                document.documentElement.clientWidth]);
      assert.ok(widths[0] <= widths[1], `scrollWidth ${widths[0]}, clientWidth ${widths[1]}`);
      const file = await site.screenshot(page, `panel-${width}x${height}.png`);
      t.diagnostic(`screenshot: ${file}`);
      // Scrolled to the end, stop and stop all are still on the screen.
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      for (const name of ['stop', 'stop all']) {
        const box = await (await page.$(`aria/${name}`)).boundingBox();
        assert.ok(box && box.y >= 0 && box.y + box.height <= height,
                  `"${name}" in view at the end: ${JSON.stringify(box)}`);
      }
      await page.close();
    });
  }

  await t.test('the frame log: hidden at first, then each frame written', async () => {
    const page = await ready(await site.open(), 'lobby');
    const toggle = await page.waitForSelector('aria/frame log');
    assert.strictEqual(await toggle.evaluate((e) => e.getAttribute('aria-expanded')), 'false');
    assert.strictEqual(await page.$('aria/frames'), null, 'no frames region in view');
    await toggle.click();
    assert.strictEqual(await toggle.evaluate((e) => e.getAttribute('aria-expanded')), 'true');
    const frames = await page.waitForSelector('aria/frames');
    await pressMouse(page, 'aria/up');
    await waitFor('the move\'s frame in the log', async () =>
      /EB 17 80 04/i.test(await frames.evaluate((e) => e.textContent)));
    await page.mouse.up();
    await site.waitHead('lobby', 'still', still);
    await page.close();
  });
});
