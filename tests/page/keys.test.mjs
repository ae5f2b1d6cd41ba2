// The keyboard command map after the launch: which keys keep their browser
// action, the numerical buffer, the commit commands F7, F8 and F9, and the
// status bar that every key refreshes. Real key presses through Playwright.

import assert from "node:assert/strict";
import { test } from "node:test";
import { label, obs, openLaunched, pressKeypadDigit, statusBar, useLauncherAndBrowser } from "./harness.mjs";

const env = useLauncherAndBrowser();

function launched(t, options) {
  return openLaunched(t, env.browser, options);
}

const MODIFIERS = new Set(["Control", "Shift", "Alt"]);

test("the map cancels the browser's action for its own keys only", async (t) => {
  const { page } = await launched(t);
  const table = [
    ["F2", true],
    ["F2", true],
    ["Control+F2", true],
    ["Control+F2", true],
    ["F3", true],
    ["F4", true],
    ["F5", true],
    ["Control+F5", true],
    ["F6", true],
    ["F7", true],
    ["F8", false],
    ["Control+F8", false],
    ["F9", true],
    ["Control+F9", true],
    ["F10", true],
    ["F11", false],
    ["F12", false],
    ["Control+F12", false],
    ["Control+ArrowUp", true],
    ["Control+ArrowDown", true],
    ["Control+ArrowLeft", true],
    ["Control+ArrowRight", true],
    ["ArrowUp", false],
    ["ArrowDown", false],
    ["ArrowLeft", false],
    ["ArrowRight", false],
    ["Enter", false],
    ["NumpadEnter", false],
    ["Digit5", false],
    ["keypad 5", false],
    ["KeyA", false],
    ["Escape", false],
    ["Control+F10", true],
  ];
  for (const [key] of table) {
    if (key.startsWith("keypad ")) await pressKeypadDigit(page, Number(key.slice(7)));
    else await page.keyboard.press(key);
  }
  const seen = (await obs(page)).keys.filter((k) => !MODIFIERS.has(k.key));
  assert.deepEqual(
    seen.map((k, i) => [table[i][0], k.prevented]),
    table,
  );
});

test("every key refreshes the status bar, also one the map does nothing with", async (t) => {
  const { page } = await launched(t);
  for (const [key, size] of [
    ["KeyA", "50px"],
    ["F11", "62px"],
    ["ArrowLeft", "71px"],
  ]) {
    // The font text follows the announcement's size only when the map runs.
    await page.evaluate((s) => (document.getElementById("announce").style.fontSize = s), size);
    assert.notEqual((await statusBar(page)).font, `font: ${size}`);
    await page.keyboard.press(key);
    assert.equal((await statusBar(page)).font, `font: ${size}`, key);
  }
});

test("F2 hides and shows the status bar", async (t) => {
  const { page } = await launched(t);
  await page.keyboard.press("F2");
  assert.equal(await page.locator("#ctrlBar").isVisible(), false);
  await page.keyboard.press("F2");
  assert.equal(await page.locator("#ctrlBar").isVisible(), true);
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("ctrlBar")).display), "grid");
});

test("digit keys fill the numerical buffer, three characters at most; Enter empties it", async (t) => {
  const { page } = await launched(t);
  const cases = [
    { keys: ["1", "2", "3", "4"], buffers: ["1", "12", "123", "4"] },
    { keys: ["keypad 1", "keypad 0", "keypad 9", "keypad 8"], buffers: ["1", "10", "109", "8"] },
    { keys: ["Shift+Digit3", "7"], buffers: ["#", "#7"] },
    { keys: ["Control+Digit2", "KeyQ", "F11", "ArrowUp"], buffers: ["2", "2", "2", "2"] },
    { keys: ["4", "Enter", "Enter"], buffers: ["4", "", ""] },
    { keys: ["5", "NumpadEnter"], buffers: ["5", ""] },
  ];
  for (const { keys, buffers } of cases) {
    await page.keyboard.press("Enter");
    const seen = [];
    for (const key of keys) {
      if (key.startsWith("keypad ")) await pressKeypadDigit(page, Number(key.slice(7)));
      else await page.keyboard.press(key);
      seen.push((await statusBar(page)).buffer);
    }
    assert.deepEqual(
      seen,
      buffers.map((b) => `buffer: ${b}`),
      keys.join(" "),
    );
  }
});

test("F7 commits the buffer as the cycle interval", async (t) => {
  const { page } = await launched(t);
  const cases = [
    { keys: ["5"], field: "5", period: 5000 },
    { keys: [], field: "0", period: 0 },
    { keys: ["1", "2", "0"], field: "120", period: 120_000 },
    { keys: ["Shift+Digit3"], field: "", period: 0 },
    { keys: ["0", "0", "7"], field: "007", period: 7000 },
  ];
  for (const { keys, field, period } of cases) {
    const name = `buffer "${keys.join(" ")}"`;
    for (const key of keys) await page.keyboard.press(key);
    await page.keyboard.press("F7");
    const at = await page.evaluate(() => performance.now());
    const before = (await obs(page)).loads.length;
    const bar = await statusBar(page);
    assert.equal(bar.interval, field, name);
    assert.equal(bar.buffer, "buffer: ", name);

    if (period > 0) {
      await page.clock.runFor(2 * period);
      assert.deepEqual(
        (await obs(page)).loads.slice(before).map((x) => x.at - at),
        [period, 2 * period],
        name,
      );
    } else {
      await page.clock.runFor(5);
      const switches = (await obs(page)).loads.length - before;
      assert.ok(switches >= 3, `${name}: an interval of 0 switches as often as the timer can (${switches} in 5 ms)`);
    }
  }
});

test("F8 commits the buffer as the blending time of later blended switches", async (t) => {
  const { page } = await launched(t);
  const cases = [
    { keys: ["1", "2"], blend: 12 },
    { keys: [], blend: 0 },
    { keys: ["7", "Shift+Digit3"], blend: 7 },
    { keys: ["Shift+Digit3", "7"], blend: 0 },
    { keys: ["0", "0", "9"], blend: 9 },
  ];
  for (const { keys, blend } of cases) {
    for (const key of keys) await page.keyboard.press(key);
    await page.keyboard.press("F8");
    const bar = await statusBar(page);
    assert.equal(bar.blend, `blend: ${blend}`, keys.join(" "));
    assert.equal(bar.buffer, "buffer: ");
    await page.keyboard.press("F6");
    const l = (await obs(page)).loads;
    assert.equal(l[l.length - 1].blend, blend, keys.join(" "));
  }
});

test("F9 commits the buffer as a preset number; an invalid one reloads the current preset", async (t) => {
  // The launch is pinned to position 183 (preset number 184), and each case
  // ends there again through F4.
  const { page } = await launched(t, { rnd: 0.5 });
  const home = (await obs(page)).loads[0].title;
  const cases = [
    { keys: ["1", "2"], command: "F9", position: 11 },
    { keys: ["0", "0", "7"], command: "F9", position: 6 },
    { keys: ["3"], command: "Control+F9", position: 2 },
    { keys: ["3", "6", "7"], command: "F9", position: 366 },
    { keys: ["1"], command: "F9", position: 0 },
    { keys: ["3", "6", "8"], command: "F9", position: 183 },
    { keys: ["0"], command: "F9", position: 183 },
    { keys: [], command: "F9", position: 183 },
    { keys: ["Shift+Digit3"], command: "F9", position: 183 },
  ];
  for (const { keys, command, position } of cases) {
    const name = `${command} with "${keys.join(" ")}"`;
    const before = (await obs(page)).loads.length;
    await page.locator("#announcement").focus();
    for (const key of keys) await page.keyboard.press(key);
    await page.keyboard.press(command);
    const bar = await statusBar(page);
    assert.equal(bar.buffer, "buffer: ", name);
    assert.equal(bar.listed, String(position), name);
    const shown = await page.evaluate(() => {
      const s = document.getElementById("selectVPreset");
      return s.options[s.selectedIndex].textContent;
    });
    let l = (await obs(page)).loads.slice(before);
    assert.equal(l.length, 1, name);
    assert.equal(shown, label(position, l[0].title), name);
    assert.equal(l[0].blend, 6, name);
    assert.equal(await page.evaluate(() => document.activeElement.id), "canvas", name);

    // The position shown before was pushed: F4 returns to it at once.
    await page.keyboard.press("F4");
    l = (await obs(page)).loads.slice(before);
    assert.deepEqual([l[1].title, l[1].blend], [home, 0], name);
    assert.equal((await statusBar(page)).listed, "183", name);
  }
});
