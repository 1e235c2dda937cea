// SPDX-License-Identifier: Apache-2.0
// Two controls held at once with two fingers: letting go of one stops its
// own group on the head and nothing else, the other moves on unbroken.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { PanelSite, ready, centre, moving, sleep, waitFor } = require('./site');

const hex = (n) => n.toString(16).toUpperCase().padStart(2, '0');

const pan = moving('pan', 'left');
const zoom = moving('zoom', 'in');
// `kept` pressed, then `first`, which is let go of first: its group's
// stop alone goes out and the kept move is seen going on.
const cases = [
  { kept: 'left', first: 'zoom in', group: 'lens', byte: 0x81, goes: zoom, stays: pan,
    then: 'move' },
  { kept: 'zoom in', first: 'left', group: 'move', byte: 0x80, goes: pan, stays: zoom,
    then: 'lens' },
];

test('a released control stops its own group only', async (t) => {
  const site = await new PanelSite().start();
  t.after(() => site.stop());
  await site.keepStart();
  t.afterEach(async () => {
    await site.closePages();
    await site.backToStart();
  });

  for (const c of cases) {
    await t.test(`"left" and "zoom in" held, "${c.first}" let go`, async () => {
      const page = await ready(await site.open({ width: 390, height: 844, touch: true }), 'yard');
      const at = async (name) => centre(page, `aria/${name}`);
      const kept = await page.touchscreen.touchStart(...Object.values(await at(c.kept)));
      await site.waitHead('yard', `moved by ${c.kept}`, c.stays);
      const first = await page.touchscreen.touchStart(...Object.values(await at(c.first)));
      await site.waitHead('yard', 'panning and zooming', (r) => pan(r) && zoom(r));

      const mark = site.mark();
      const sentFrom = page.sent.length;
      await first.end();
      await site.waitHead('yard', `${c.first} stopped`, (r) => !c.goes(r) && c.stays(r));
      // The head's records come with its frames: a while later it has had
      // that group's stop and nothing else, the other move going all along.
      await sleep(400);
      const since = site.since('yard', mark);
      assert.deepStrictEqual(since.map((r) => r.last_frame.split(' ')[2]), [hex(c.byte)],
                             `one frame, of ${c.group}`);
      assert.ok(since.every(c.stays), 'the other group moved all along');
      const stops = page.sent.slice(sentFrom).filter((f) => f.op === 'stop' || f.op === 'command');
      assert.deepStrictEqual(stops.map(({ op, camera, groups }) => ({ op, camera, groups })),
                             [{ op: 'stop', camera: 'yard', groups: [c.group] }]);

      const released = Date.now();
      await kept.end();
      await site.stillWithin('yard', 300, released);
      const last = await waitFor('the second release\'s stop', () =>
        page.sent.slice(sentFrom).filter((f) => f.op === 'stop')[1]);
      assert.deepStrictEqual(last.groups, [c.then]);
      await page.close();
    });
  }
});
