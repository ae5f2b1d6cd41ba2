// The page before and right after the launch button: welcome state, the
// launched state, and the preset catalogue in the preset list.

import assert from "node:assert/strict";
import { test } from "node:test";
import { label, launch, obs, openPage, statusBar, useLauncherAndBrowser } from "./harness.mjs";

const env = useLauncherAndBrowser();

const PACKS = ["butterchurnPresets", "butterchurnPresetsExtra", "butterchurnPresetsExtra2"];

function visible(page, selector) {
  return page.locator(selector).isVisible();
}

function listOptions(page) {
  return page.evaluate(() =>
    [...document.getElementById("selectVPreset").options].map((o) => ({ value: o.value, text: o.textContent })),
  );
}

// What the list should hold as a multiset: every title of the given packs,
// each once, cut as the label cuts it.
function expectedTails(packs, names) {
  const titles = new Set(names.flatMap((n) => packs[n]));
  return [...titles].map((t) => label(0, t).slice("1 -- ".length)).sort();
}

function splitLabel(text) {
  const m = /^(\d+) -- (.*)$/s.exec(text);
  assert.ok(m, `label ${JSON.stringify(text)} is "<number> -- <title>"`);
  return { number: Number(m[1]), tail: m[2] };
}

const KEY_TABLE = [
  ["F1", "Enable microphone"],
  ["Ctrl-F1", "Load .wav file as sound source"],
  ["F2", "Toggle controls (zorv status bar)"],
  ["F3", "Toggle cycling of the presets"],
  ["F4", "Select previous preset"],
  ["F5", "Select random preset (immediate)"],
  ["F6", "Select random preset (blend)"],
  ["F7", "Commit interval from numerical buffer"],
  ["F8", "Commit blending time from numerical buffer"],
  ["F9", "Commit preset #id from numerical buffer"],
  ["F10", "Toggle announcement"],
  ["Ctrl-F10", "Write announcement"],
  ["F11", "Toggle full screen"],
  ["Ctrl-F12", "Toggle top announcement"],
  ["Ctrl-Arrows \u00a0 ", "up/down: top announcement font size"],
  ["Ctrl-Arrows \u00a0 ", "left-right: announcement colors"],
  ["Enter", "Clear numerical buffer"],
  ["any digit", "Append numerical buffer with a digit"],
];

test("before the launch the welcome panel shows and no key does anything", async (t) => {
  const { page, context } = await openPage(env.browser);
  t.after(() => context.close());
  assert.deepEqual(
    await page.evaluate(() => ({
      title: document.title,
      greeting: document.querySelector("#userUp p").textContent,
      button: document.querySelector("#userUp button").textContent,
      rows: [...document.querySelectorAll("#userUp tr")].map((r) => [...r.cells].map((c) => c.textContent)),
    })),
    {
      title: "zorvcue",
      greeting: "Welcome to zorv Visualization Utility",
      button: "Launch zorv",
      rows: KEY_TABLE,
    },
  );
  assert.equal(await visible(page, "#userUp"), true);
  assert.equal(await visible(page, "#userUp button"), true);
  assert.equal(await visible(page, "#announce"), true);
  assert.equal(await visible(page, "#ctrlBar"), false);
  assert.deepEqual(
    await page.evaluate(() => [document.getElementById("canvas").getAttribute("width"), document.getElementById("canvas").getAttribute("height")]),
    [null, null],
  );

  for (const key of ["F2", "F5", "F9", "F10", "Control+F10", "Control+ArrowUp", "Control+ArrowRight", "5", "Numpad7", "Enter"]) {
    await page.keyboard.press(key);
  }
  await page.clock.runFor(60_000);
  const o = await obs(page);
  assert.equal(o.keys.filter((k) => k.key !== "Control").length, 10);
  assert.deepEqual(o.keys.filter((k) => k.prevented), [], "no key has its browser action cancelled");
  assert.equal(o.created.length, 0, "no visualiser before the launch");
  assert.equal(await visible(page, "#ctrlBar"), false);
  assert.equal(await visible(page, "#announce"), true);
  assert.equal(await page.evaluate(() => window.dgtBuf), "");
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("announce")).fontSize), "80px");
});

test("the launch shows the status bar, loads one preset at once and draws nothing", async (t) => {
  // A screen larger than the window: the canvas takes the screen's size.
  const { page, context, requests } = await openPage(env.browser, {
    viewport: { width: 1280, height: 720 },
    screen: { width: 1600, height: 900 },
  });
  t.after(() => context.close());
  await launch(page);

  assert.equal(await visible(page, "#userUp"), false, "the welcome panel and its button are gone");
  const { listed, ...bar } = await statusBar(page);
  assert.deepEqual(bar, {
    blend: "blend: 6",
    cycle: "cycle: true",
    buffer: "buffer: ",
    font: "font: 80px",
    interval: "30",
    shown: true,
  });
  assert.equal(
    await page.evaluate(() => getComputedStyle(document.getElementById("infoFontColor")).backgroundColor),
    "rgb(0, 0, 0)",
  );
  assert.deepEqual(
    await page.evaluate(() => {
      const c = document.getElementById("canvas");
      return [c.getAttribute("width"), c.getAttribute("height")];
    }),
    ["1600", "900"],
  );

  let o = await obs(page);
  assert.equal(o.created.length, 1);
  const { audioContext, pageCanvas, opts } = o.created[0];
  assert.deepEqual(
    { audioContext, pageCanvas, opts },
    { audioContext: true, pageCanvas: true, opts: { width: 1600, height: 900, pixelRatio: 1, textureRatio: 1 } },
  );
  assert.equal(o.loads.length, 1);
  assert.equal(o.loads[0].blend, 0);
  assert.notEqual(o.loads[0].title, null, "the preset handed over is a pack's own object");

  const shownLabel = await page.evaluate(() => {
    const s = document.getElementById("selectVPreset");
    return s.options[s.selectedIndex].textContent;
  });
  assert.equal(shownLabel, label(Number(listed), o.loads[0].title), "the list shows the loaded preset");

  await page.clock.runFor(10_000);
  o = await obs(page);
  assert.equal(o.renders.length, 0, "no frame is drawn before a sound source");
  assert.equal(o.loads.length, 1);
  assert.deepEqual(
    requests.map((u) => new URL(u).pathname).filter((p) => p !== "/" && p !== "/favicon.ico"),
    [],
    "the page fetches nothing of its own",
  );
});

test("the preset list holds the catalogue: numbers, then $$$, then _, then letters", async (t) => {
  const { page, context, packs } = await openPage(env.browser);
  t.after(() => context.close());
  await launch(page);
  const options = await listOptions(page);

  assert.equal(options.length, 367);
  assert.deepEqual(
    options.map((o) => o.value),
    options.map((_, i) => String(i)),
  );
  const tails = options.map((o, i) => {
    const { number, tail } = splitLabel(o.text);
    assert.equal(number, i + 1);
    return tail;
  });
  assert.deepEqual([...tails].sort(), expectedTails(packs, PACKS), "each title once, cut after 60 units");

  const numeric = tails.slice(0, 3);
  assert.ok(numeric.every((s) => /^(0|[1-9][0-9]*)$/.test(s)), `numeric titles first: ${numeric}`);
  assert.deepEqual(numeric, [...numeric].sort((a, b) => a - b));
  assert.ok(tails.slice(3, 14).every((s) => s.startsWith("$$$")));
  assert.ok(tails.slice(14, 38).every((s) => s.startsWith("_")));
  assert.ok(tails.slice(38).every((s) => /^[A-Za-z]/.test(s)));
  assert.ok(tails.slice(360).every((s) => /^[Zz]/.test(s)));
  const rest = tails.slice(3).map((s) => s.toLowerCase());
  for (let i = 1; i < rest.length; i++) {
    assert.ok(rest[i - 1] <= rest[i], `ordered without regard to case: ${rest[i - 1]} / ${rest[i]}`);
  }

  // The cut: exactly 60 units stay whole, longer titles end in "..".
  const all = new Set(PACKS.flatMap((n) => packs[n]));
  const exactly60 = [...all].filter((s) => s.length === 60);
  const longer = [...all].filter((s) => s.length > 60);
  assert.ok(exactly60.length > 0 && longer.length > 0);
  for (const s of exactly60) assert.ok(tails.includes(s), `${s} shown whole`);
  for (const s of longer) assert.ok(tails.includes(`${s.slice(0, 60)}..`), `${s} cut`);
});

test("a missing preset pack leaves the others in the catalogue", async (t) => {
  for (const missing of ["butterchurnPresetsExtra", "butterchurnPresetsExtra2"]) {
    await t.test(`without ${missing}`, async (t) => {
      const { page, context, packs } = await openPage(env.browser);
      t.after(() => context.close());
      await page.evaluate((name) => {
        delete window[name];
        if (name in window) window[name] = undefined;
      }, missing);
      await launch(page);

      const present = PACKS.filter((n) => n !== missing);
      const tails = (await listOptions(page)).map((o) => splitLabel(o.text).tail);
      assert.deepEqual([...tails].sort(), expectedTails(packs, present));
      const o = await obs(page);
      const kept = new Set(present.flatMap((n) => packs[n]));
      assert.ok(kept.has(o.loads[0].title), `the first preset ${o.loads[0].title} comes from a present pack`);
    });
  }
});
