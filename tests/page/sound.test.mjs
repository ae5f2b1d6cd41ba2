// Sound sources and the render loop: Chromium's fake microphone (granted or
// refused per browser context) and WAV files made here, chosen through the
// real file chooser. Playwright's clock drives the animation frames and the
// timers that chain the files; reading and decoding are real and awaited.

import assert from "node:assert/strict";
import { test } from "node:test";
import { eventually, launch, obs, openPage, until, useLauncherAndBrowser, wav } from "./harness.mjs";

const env = useLauncherAndBrowser();

const REFUSAL = "Error getting audio stream - is your microphone active?";
const DELAY = Math.fround(0.26);

// A small screen keeps software rendering quick; sizes are tested elsewhere.
async function launched(t, { microphone = true } = {}) {
  const size = { width: 640, height: 360 };
  const opened = await openPage(env.browser, { microphone, viewport: size, screen: size });
  t.after(() => opened.context.close());
  opened.page.__choosers = [];
  opened.page.on("filechooser", (c) => opened.page.__choosers.push(c));
  await launch(opened.page);
  return opened;
}

// Renders over `ms` of page time, checking that no animation frame renders
// twice, which is what a second render loop would do.
async function framesOver(page, ms) {
  const from = (await obs(page)).renders.length;
  await page.clock.runFor(ms);
  const renders = (await obs(page)).renders.slice(from);
  const times = renders.map((r) => r.at);
  assert.equal(new Set(times).size, times.length, "one render per animation frame");
  assert.ok(renders.every((r) => r.args === 0), "render is called without arguments");
  return renders.length;
}

// The chooser listener is added when the page opens, well before Ctrl-F1:
// Playwright starts intercepting choosers only once a listener exists.
async function chooseFiles(page, files) {
  const choosers = page.__choosers;
  const count = choosers.length;
  await page.keyboard.press("Control+F1");
  await eventually(() => choosers.length > count);
  const chooser = choosers.at(-1);
  assert.equal(chooser.isMultiple(), true);
  assert.equal(await chooser.element().evaluate((e) => [e.accept, e.isConnected].join(" ")), "audio/* false");
  await chooser.setFiles(files);
}

// Audio connections made after the visualiser was created, which are the
// page's own and those that connectAudio makes into the visualiser's input.
function linksSinceLaunch(o) {
  return o.links.slice(o.created[0].links).map((l) => [l.from, l.to]);
}

function file(name, buffer) {
  return { name, mimeType: "audio/wav", buffer };
}

test("F1 with a granted microphone starts one render loop; a second F1 adds an input, not a loop", async (t) => {
  const { page } = await launched(t);
  await page.clock.runFor(5_000);
  assert.equal((await obs(page)).renders.length, 0, "nothing is drawn before a sound source");

  await page.keyboard.press("F1");
  await until(page, () => window.__obs.connects.length === 1);
  let o = await obs(page);
  assert.equal(o.keys.at(-1).prevented, true);
  assert.deepEqual(
    o.connects.map((c) => [c.kind, c.gain]),
    [["GainNode", 1.25]],
  );
  assert.equal(o.renders.length, 1, "the first frame is rendered at once");
  assert.deepEqual(
    linksSinceLaunch(o),
    [
      ["MediaStreamAudioSourceNode", "GainNode"],
      ["GainNode", "DelayNode"],
    ],
    "the microphone feeds only the visualiser's input",
  );
  const one = await framesOver(page, 1_000);
  assert.ok(one >= 55 && one <= 65, `${one} frames in one second`);

  await page.keyboard.press("F1");
  await until(page, () => window.__obs.connects.length === 2);
  o = await obs(page);
  assert.deepEqual(
    o.connects.map((c) => [c.kind, c.gain]),
    [
      ["GainNode", 1.25],
      ["GainNode", 1.25],
    ],
  );
  const two = await framesOver(page, 1_000);
  assert.ok(Math.abs(two - one) <= 1, `${two} frames in the next second`);
});

test("a refused microphone writes the refusal line each time and starts nothing", async (t) => {
  const { page, console: lines } = await launched(t, { microphone: false });
  const refusals = () => lines.filter((l) => l.text === REFUSAL).length;
  await page.keyboard.press("F1");
  await eventually(() => refusals() === 1);
  await page.keyboard.press("F1");
  await eventually(() => refusals() === 2);

  await page.clock.runFor(2_000);
  const o = await obs(page);
  assert.equal(o.renders.length, 0);
  assert.equal(o.connects.length, 0);
});

test("chosen files play in turn through a 0.26 s delay, and the chain ends by dropping the file source", async (t) => {
  const { page } = await launched(t);
  await page.clock.runFor(3_000);
  await chooseFiles(page, [file("a.wav", wav(0.5)), file("b.wav", wav(0.75)), file("c.wav", wav(1))]);
  await until(page, () => window.__obs.starts.length === 1);
  let o = await obs(page);
  const t0 = o.starts[0].at;
  assert.ok(o.renders.length >= 1, "the first decoded file starts the render loop");
  assert.deepEqual(
    o.connects.map((c) => [c.kind, c.delay]),
    [["DelayNode", DELAY]],
  );
  assert.deepEqual(o.starts[0].args, [0]);

  // Each next file is read when the one before has played its length.
  await page.clock.runFor(499);
  assert.equal((await obs(page)).reads.length, 1);
  await page.clock.runFor(1);
  await until(page, () => window.__obs.starts.length === 2);
  await page.clock.runFor(750);
  await until(page, () => window.__obs.starts.length === 3);
  await framesOver(page, 999);
  o = await obs(page);
  assert.equal(o.disconnects.filter((d) => d.kind === "AudioBufferSourceNode" && d.duration === 1).length, 0);
  await framesOver(page, 1);

  o = await obs(page);
  assert.deepEqual(
    o.reads.map((r) => [r.name, r.at - t0]),
    [
      ["a.wav", 0],
      ["b.wav", 500],
      ["c.wav", 1250],
    ],
  );
  assert.deepEqual(
    o.starts.map((s) => [s.duration, s.at - t0]),
    [
      [0.5, 0],
      [0.75, 500],
      [1, 1250],
    ],
  );
  // Each file's delay feeds the visualiser; the one before is cut off
  // when the next plays; the last delay stays connected so its tail sounds.
  assert.deepEqual(
    o.connects.map((c) => [c.kind, c.delay]),
    [
      ["DelayNode", DELAY],
      ["DelayNode", DELAY],
      ["DelayNode", DELAY],
    ],
  );
  const [d0, d1, d2] = o.connects.map((c) => c.delayId);
  assert.equal(new Set([d0, d1, d2]).size, 3, "a new delay for each file");
  assert.deepEqual(
    o.disconnects.map((d) => [d.kind, d.duration ?? d.delayId, d.at - t0, d.whole]),
    [
      ["AudioBufferSourceNode", 0.5, 500, true],
      ["DelayNode", d0, 500, true],
      ["AudioBufferSourceNode", 0.75, 1250, true],
      ["DelayNode", d1, 1250, true],
      ["AudioBufferSourceNode", 1, 2250, true],
    ],
  );

  const perFile = [
    ["AudioBufferSourceNode", "DelayNode"],
    ["DelayNode", "AudioDestinationNode"],
    ["DelayNode", "DelayNode"],
  ];
  assert.deepEqual(
    linksSinceLaunch(o).sort(),
    [...perFile, ...perFile, ...perFile].sort(),
    "each file through its delay to the speakers and the visualiser",
  );

  // Later sources start no further loop.
  await page.keyboard.press("F1");
  await until(page, () => window.__obs.connects.length === 4);
  await framesOver(page, 500);
});

test("a chosen file that is not audio ends the chain there; drawing goes on", async (t) => {
  const { page, errors } = await launched(t);
  const text = Buffer.from("these are notes, not sound\n".repeat(40));
  await chooseFiles(page, [file("a.wav", wav(0.5)), file("notes.wav", text), file("c.wav", wav(0.5))]);
  await until(page, () => window.__obs.starts.length === 1);
  await page.clock.runFor(500);
  await until(page, () => window.__obs.decodes.length === 2 && window.__obs.decodes[1].outcome !== "pending");
  const frames = await framesOver(page, 3_000);

  const o = await obs(page);
  assert.deepEqual(
    o.reads.map((r) => r.name),
    ["a.wav", "notes.wav"],
  );
  assert.equal(o.decodes[1].outcome, "failed");
  assert.equal(o.starts.length, 1);
  assert.deepEqual(o.disconnects, [], "the last played file's nodes stay as they were");
  assert.ok(frames > 150, `${frames} frames after the failure`);
  assert.deepEqual(errors, []);
});
