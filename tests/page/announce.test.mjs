// The static announcement (size, colour, entry text, slide) and the
// animated one that F10 hands to the visualiser.

import assert from "node:assert/strict";
import { test } from "node:test";
import { obs, openLaunched, statusBar, useLauncherAndBrowser } from "./harness.mjs";

const env = useLauncherAndBrowser();

const COLOURS = [
  "#000000", "#C9C9C9", "#e6194B", "#3cb44b", "#ffe119", "#4363d8", "#f58231", "#911eb4",
  "#42d4f4", "#f032e6", "#bfef45", "#fabebe", "#469990", "#e6beff", "#9A6324", "#fffac8",
  "#800000", "#aaffc3", "#808000", "#ffd8b1", "#000075", "#a9a9a9",
];

function rgb(hex) {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
}

function launched(t) {
  return openLaunched(t, env.browser);
}

function line(page) {
  return page.evaluate(() => {
    const a = document.getElementById("announce");
    const s = getComputedStyle(a);
    return {
      text: a.textContent,
      html: a.innerHTML,
      shown: s.display !== "none",
      display: s.display,
      size: s.fontSize,
      colour: s.color,
      shadow: s.textShadow,
      swatch: getComputedStyle(document.getElementById("infoFontColor")).backgroundColor,
    };
  });
}

function focused(page) {
  return page.evaluate(() => document.activeElement.id);
}

test("Ctrl-Up and Ctrl-Down step the line's size by 6 px, kept between 9 and 990 px exclusive", async (t) => {
  const { page } = await launched(t);
  const cases = [
    ["80px", "Control+ArrowUp", "86px"],
    ["80px", "Control+ArrowDown", "74px"],
    ["983px", "Control+ArrowUp", "989px"],
    ["984px", "Control+ArrowUp", "984px"],
    ["986px", "Control+ArrowUp", "986px"],
    ["16px", "Control+ArrowDown", "10px"],
    ["15px", "Control+ArrowDown", "15px"],
    ["14px", "Control+ArrowDown", "14px"],
  ];
  for (const [from, key, to] of cases) {
    await page.evaluate((s) => (document.getElementById("announce").style.fontSize = s), from);
    await page.keyboard.press(key);
    assert.equal((await line(page)).size, to, `${key} from ${from}`);
    assert.equal((await statusBar(page)).font, `font: ${to}`);
  }
});

test("Ctrl-Left and Ctrl-Right step through the 22 colours with wrap, the swatch alongside", async (t) => {
  const { page } = await launched(t);
  await page.keyboard.press("Control+ArrowLeft");
  let l = await line(page);
  assert.deepEqual([l.colour, l.swatch], [rgb("#a9a9a9"), rgb("#a9a9a9")]);
  await page.keyboard.press("Control+ArrowRight");
  l = await line(page);
  assert.deepEqual([l.colour, l.swatch], [rgb("#000000"), rgb("#000000")]);

  const seen = [];
  for (let i = 0; i < 22; i++) {
    await page.keyboard.press("Control+ArrowRight");
    l = await line(page);
    assert.equal(l.swatch, l.colour);
    seen.push(l.colour);
  }
  assert.deepEqual(seen, [...COLOURS.slice(1), COLOURS[0]].map(rgb));
  assert.match(l.shadow, /^rgb\(0, 0, 0\)/, "the shadow stays black");
});

test("F10 hides the line at once, focuses the canvas and hands the line's HTML to the title", async (t) => {
  const { page, announceHtml } = await launched(t);
  await page.keyboard.press("F10");
  assert.equal((await line(page)).shown, false);
  assert.equal(await focused(page), "canvas");

  await page.keyboard.press("F10");
  assert.equal((await line(page)).shown, false, "F10 never shows the line");
  await page.keyboard.press("Control+ArrowRight");
  await page.keyboard.press("F10");
  assert.deepEqual(
    (await obs(page)).titles.map((x) => [x.text, x.color, x.duration]),
    [
      [announceHtml, COLOURS[0], 6],
      [announceHtml, COLOURS[0], 6],
      [announceHtml, COLOURS[1], 6],
    ],
  );
});

test("text typed into the entry becomes the line; F10 passes it as HTML; Enter there sets #canvas", async (t) => {
  const { page } = await launched(t);
  await page.keyboard.press("Control+F10");
  assert.equal(await focused(page), "announcement");

  await page.keyboard.type("Rock & Roll");
  let l = await line(page);
  assert.deepEqual([l.text, l.html], ["Rock & Roll", "Rock &amp; Roll"]);
  await page.keyboard.press("F10");
  assert.equal((await obs(page)).titles.at(-1).text, "Rock &amp; Roll");

  // Typing goes on while the line is hidden and does not show it; markup
  // takes effect; digits also fill the numerical buffer.
  await page.locator("#announcement").focus();
  await page.keyboard.press("Control+A");
  await page.keyboard.type("<i>Act</i> 42");
  l = await line(page);
  assert.deepEqual([l.shown, l.text, l.html], [false, "Act 42", "<i>Act</i> 42"]);
  // "&" is Shift with the 7 key, a digit key, so it went into the buffer.
  assert.equal((await statusBar(page)).buffer, "buffer: &42");

  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => location.hash), "#canvas");
  assert.equal((await statusBar(page)).buffer, "buffer: ");
  await page.keyboard.press("F10");
  assert.equal((await obs(page)).titles.at(-1).text, "<i>Act</i> 42");
});

test("Ctrl-F10 shows a hidden status bar and selects the entry's whole text", async (t) => {
  const { page } = await launched(t);
  await page.keyboard.press("Control+F10");
  await page.keyboard.type("first words");
  await page.keyboard.press("F2");
  assert.equal(await page.locator("#ctrlBar").isVisible(), false);
  await page.locator("#canvas").focus();

  await page.keyboard.press("Control+F10");
  assert.equal(await page.locator("#ctrlBar").isVisible(), true);
  assert.equal(await focused(page), "announcement");
  assert.deepEqual(
    await page.evaluate(() => {
      const e = document.getElementById("announcement");
      return [e.selectionStart, e.selectionEnd];
    }),
    [0, "first words".length],
  );
  await page.keyboard.type("second");
  assert.equal((await line(page)).text, "second");

  await page.keyboard.press("Control+F10");
  assert.equal(await page.locator("#ctrlBar").isVisible(), true, "Ctrl-F10 never hides the bar");
});

test("Ctrl-F12 slides the line up and down, a second press waiting for the first slide", async (t) => {
  const { page } = await launched(t);
  // Samples the line once per animation frame of the page clock.
  await page.evaluate(() => {
    const a = document.getElementById("announce");
    window.__slide = [];
    const t0 = performance.now();
    (function sample() {
      window.__slide.push({ t: performance.now() - t0, h: a.offsetHeight, display: getComputedStyle(a).display });
      requestAnimationFrame(sample);
    })();
  });
  const full = (await page.evaluate(() => window.__slide[0])).h;
  assert.ok(full > 80);

  await page.keyboard.press("Control+F12");
  await page.keyboard.press("Control+F12");
  await page.clock.runFor(1_500);
  const samples = await page.evaluate(() => window.__slide);
  const up = samples.filter((s) => s.t > 0 && s.t < 560);
  const down = samples.filter((s) => s.t > 640 && s.t < 1_160);
  const later = samples.filter((s) => s.t > 1_250);
  for (let i = 1; i < up.length; i++) assert.ok(up[i].h <= up[i - 1].h, "first slide goes up");
  for (let i = 1; i < down.length; i++) assert.ok(down[i].h >= down[i - 1].h, "second slide goes down");
  assert.ok(up.at(-1).h < full / 4 && down[0].h < full / 4, "the line closes before it opens again");
  assert.ok(up[0].h > (3 * full) / 4 && down.at(-1).h > (3 * full) / 4);
  assert.deepEqual(
    later.map((s) => [s.h, s.display]).at(-1),
    [full, "inline-block"],
  );

  // One press: hidden after its 600 ms; typed text does not show it; the
  // next press slides it down with the new content.
  await page.keyboard.press("Control+F12");
  await page.clock.runFor(700);
  assert.equal((await line(page)).shown, false);
  await page.keyboard.press("Control+F10");
  await page.keyboard.type("Encore");
  assert.deepEqual([(await line(page)).shown, (await line(page)).text], [false, "Encore"]);
  await page.keyboard.press("Control+F12");
  await page.clock.runFor(700);
  const l = await line(page);
  assert.deepEqual([l.shown, l.display, l.text], [true, "inline-block", "Encore"]);
});
