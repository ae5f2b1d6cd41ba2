// Switching presets: the cycling timer and the interval field, random
// switches, the way back through the history and the catalogue, and choices
// made in the preset list. Time is Playwright's clock, paused; Math.random
// is pinned through window.__rnd where positions must be known.

import assert from "node:assert/strict";
import { test } from "node:test";
import { label, openLaunched, statusBar, useLauncherAndBrowser } from "./harness.mjs";

const env = useLauncherAndBrowser();

function launched(t, options) {
  return openLaunched(t, env.browser, options);
}

function loads(page) {
  return page.evaluate(() => window.__obs.loads);
}

function fakeNow(page) {
  return page.evaluate(() => performance.now());
}

// Moves the paused clock on to the page time `at`.
async function advanceTo(page, at) {
  await page.clock.runFor(at - (await fakeNow(page)));
}

// The position the list shows, checked against the title last loaded.
async function shownPosition(page) {
  const { value, text, title } = await page.evaluate(() => {
    const s = document.getElementById("selectVPreset");
    const l = window.__obs.loads;
    return { value: s.value, text: s.options[s.selectedIndex].textContent, title: l[l.length - 1].title };
  });
  assert.equal(text, label(Number(value), title), "the list shows the preset last loaded");
  return Number(value);
}

async function typeInterval(page, text) {
  const field = page.locator("#cycInt");
  await field.fill(text);
  await field.blur();
}

test("the first automatic switch comes one period after the launch and blends over 6 s", async (t) => {
  const { page } = await launched(t);
  const t0 = (await loads(page))[0].at;

  await advanceTo(page, t0 + 29_999);
  assert.equal((await loads(page)).length, 1);
  await advanceTo(page, t0 + 60_000);
  const l = await loads(page);
  assert.deepEqual(
    l.slice(1).map((x) => [x.at - t0, x.blend]),
    [
      [30_000, 6],
      [60_000, 6],
    ],
    "one load per tick, none from the list being set",
  );
  await shownPosition(page);
  assert.equal((await statusBar(page)).cycle, "cycle: true");
});

test("a value typed into the interval field restarts cycling with it", async (t) => {
  const { page } = await launched(t);
  await page.clock.runFor(20_000);
  const cases = [
    { text: "1.5", period: 1500 },
    { text: "1000", period: 1_000_000 },
    { text: "", period: 0 },
    { text: "2", period: 2000 },
    { text: "-2", period: 0 },
  ];
  for (const { text, period } of cases) {
    const name = `"${text}"`;
    await typeInterval(page, text);
    const changed = await fakeNow(page);
    const before = (await loads(page)).length;
    if (period > 0) {
      await page.clock.runFor(period - 1);
      assert.equal((await loads(page)).length, before, `${name}: the old timer was stopped`);
      await page.clock.runFor(1 + period);
      assert.deepEqual(
        (await loads(page)).slice(before).map((x) => [x.at - changed, x.blend]),
        [
          [period, 6],
          [2 * period, 6],
        ],
        name,
      );
    } else {
      // 0 and below: as often as the timer can.
      await page.clock.runFor(5);
      const l = (await loads(page)).slice(before);
      assert.ok(l.length >= 3, `${name}: ${l.length} switches in 5 ms`);
      assert.ok(l.every((x) => x.blend === 6));
    }
  }
});

test("F3 stops cycling; an interval typed meanwhile takes effect when F3 turns it on", async (t) => {
  const { page } = await launched(t);
  await page.keyboard.press("F3");
  assert.equal((await statusBar(page)).cycle, "cycle: false");
  await page.clock.runFor(120_000);
  await typeInterval(page, "5");
  await page.clock.runFor(120_000);
  assert.equal((await loads(page)).length, 1, "no timer runs while cycling is off");

  await page.clock.runFor(2_345);
  await page.keyboard.press("F3");
  const on = await fakeNow(page);
  assert.equal((await statusBar(page)).cycle, "cycle: true");
  await page.clock.runFor(10_000);
  assert.deepEqual(
    (await loads(page)).slice(1).map((x) => x.at - on),
    [5_000, 10_000],
  );
});

test("a blending time committed with F8 applies from the next tick, without a restart", async (t) => {
  const { page } = await launched(t);
  const t0 = (await loads(page))[0].at;
  await advanceTo(page, t0 + 10_000);
  await page.keyboard.press("2");
  await page.keyboard.press("F8");
  assert.equal((await statusBar(page)).blend, "blend: 2");
  await advanceTo(page, t0 + 30_000);
  assert.deepEqual(
    (await loads(page)).slice(1).map((x) => [x.at - t0, x.blend]),
    [[30_000, 2]],
  );
});

test("F5 and F6 switch at random; F4 goes back through the history, then the catalogue", async (t) => {
  // Math.random is pinned, so each draw is floor(367 * r).
  const cases = [
    {
      name: "history of two switches and the launch's first draw",
      launchRnd: 0.5,
      steps: [
        ["F5", 0.1],
        ["F6", 0.9],
        ["F4"],
        ["F4"],
        ["F4"],
        ["F4"],
        ["F4"],
      ],
      // 183 is drawn twice at the launch: once by the catalogue build
      // (pushed) and once for the first preset.
      positions: [183, 36, 330, 36, 183, 183, 182, 181],
      blends: [0, 0, 6, 0, 0, 0, 0, 0],
    },
    {
      name: "the first position steps back to the last",
      launchRnd: 0,
      steps: [["F4"], ["F4"], ["F4"]],
      positions: [0, 0, 366, 365],
      blends: [0, 0, 0, 0],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { page } = await launched(t, { rnd: c.launchRnd });
      const positions = [await shownPosition(page)];
      for (const [key, rnd] of c.steps) {
        await page.evaluate((r) => (r === undefined ? delete window.__rnd : (window.__rnd = r)), rnd);
        await page.keyboard.press(key);
        positions.push(await shownPosition(page));
      }
      assert.deepEqual(positions, c.positions);
      assert.deepEqual(
        (await loads(page)).map((x) => x.blend),
        c.blends,
      );
    });
  }
});

test("choosing in the preset list blends to it and pushes the old position; re-choosing runs nothing", async (t) => {
  const { page } = await launched(t, { rnd: 0.5 });
  const list = page.locator("#selectVPreset");
  // The user picks with the keyboard on the focused list: End is the last entry.
  await list.focus();
  await page.keyboard.press("End");
  assert.equal(await shownPosition(page), 366);
  assert.equal(
    await page.evaluate(() => document.activeElement === document.getElementById("selectVPreset")),
    false,
    "the list gives up the focus",
  );

  await list.focus();
  await page.keyboard.press("End");
  assert.deepEqual(
    (await loads(page)).map((x) => x.blend),
    [0, 6],
    "picking the entry already shown loads nothing",
  );

  await page.keyboard.press("F4");
  assert.equal(await shownPosition(page), 183);
  assert.deepEqual(
    (await loads(page)).map((x) => x.blend),
    [0, 6, 0],
  );
});
