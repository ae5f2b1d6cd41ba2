// Shared set-up of the page tests: the real launcher on port 8080, one
// headless Chromium per test file, and an observer inside the page that
// records what the page asks of the visualiser and of the audio engine.
//
// Each test file runs in a private network namespace of its own (see
// page_tests.cmake), so port 8080 is free there and the files can run side
// by side.

import { after, before } from "node:test";
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import net from "node:net";
import { setTimeout as sleep } from "node:timers/promises";

const require = createRequire(new URL("../../page/", import.meta.url));
const { chromium } = require("playwright-core");

export const PORT = 8080;
export const ORIGIN = `http://127.0.0.1:${PORT}`;

// Every Chromium flag the tests use. WebGL 2 comes from SwiftShader; the
// microphone is Chromium's fake capture device (a beeping tone). Whether a
// page may use it is decided per browser context (newPage's `microphone`),
// which is why --use-fake-ui-for-media-stream is not here: that flag grants
// every request and would make a refusal impossible to set up.
export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--use-angle=swiftshader",
  "--enable-unsafe-swiftshader",
  "--use-fake-device-for-media-stream",
  "--autoplay-policy=no-user-gesture-required",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];

// The launcher opens the default browser through xdg-open. Given only PATH
// and HOME, xdg-open finds no desktop and no display, and BROWSER=true makes
// its last resort a command that does nothing; so no second browser starts.
function launcherEnv() {
  return { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: process.env.HOME ?? "/", BROWSER: "true" };
}

function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// Starts the executable named by ZORV_EXE and resolves once port 8080
// accepts connections. The result's stop() ends it.
export async function startZorv() {
  const exe = process.env.ZORV_EXE;
  if (!exe) throw new Error("ZORV_EXE must name the zorv executable");
  if (await portAnswers(PORT)) throw new Error(`port ${PORT} is taken before zorv started`);
  const child = spawn(exe, [], { env: launcherEnv(), stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (d) => (stdout += d));
  child.stderr.on("data", (d) => (stderr += d));
  let exited = null;
  const exit = new Promise((resolve) => child.once("exit", (code, signal) => resolve((exited = { code, signal }))));
  const deadline = Date.now() + 30_000;
  while (!(await portAnswers(PORT))) {
    if (exited) throw new Error(`zorv ended before listening (${JSON.stringify(exited)}): ${stderr}`);
    if (Date.now() > deadline) {
      child.kill("SIGKILL");
      throw new Error(`zorv did not listen on ${PORT}: ${stderr}`);
    }
    await sleep(50);
  }
  return {
    get stdout() {
      return stdout;
    },
    get stderr() {
      return stderr;
    },
    async stop() {
      if (exited) return exited;
      child.kill("SIGINT");
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      const result = await exit;
      clearTimeout(timer);
      return result;
    },
  };
}

export function launchBrowser() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
}

// Installed before any of the page's own scripts run. It hooks
// createVisualizer as soon as the page defines `butterchurn`, and wraps the
// few browser interfaces whose use the tests check. Math.random can be
// pinned by setting window.__rnd to a number in [0, 1).
function observerScript() {
  const o = (window.__obs = {
    created: [],
    loads: [],
    connects: [],
    renders: [],
    titles: [],
    keys: [],
    reads: [],
    decodes: [],
    starts: [],
    disconnects: [],
    delays: [],
    clicks: [],
    links: [],
  });
  const now = () => performance.now();
  const realRandom = Math.random;
  Math.random = () => (typeof window.__rnd === "number" ? window.__rnd : realRandom());
  window.__titleOf = new Map();

  const wrapped = new WeakSet();
  function hookVisualizer(v) {
    const wrap = (name, record) => {
      const fn = v[name];
      v[name] = function (...args) {
        record(...args);
        return fn.apply(this, args);
      };
    };
    wrap("loadPreset", (preset, blend) =>
      o.loads.push({ title: window.__titleOf.get(preset) ?? null, blend, at: now() }),
    );
    wrap("connectAudio", (node) =>
      o.connects.push({
        kind: node.constructor.name,
        gain: node.gain ? node.gain.value : undefined,
        delay: node.delayTime ? node.delayTime.value : undefined,
        delayId: node.__id,
        at: now(),
      }),
    );
    wrap("render", (...args) => o.renders.push({ at: now(), args: args.length }));
    wrap("launchSongTitleAnim", (text) =>
      o.titles.push({ text, color: window.fontColors?.[window.fontCol], duration: window.titleAnimationDuration, at: now() }),
    );
  }
  function hookLibrary(lib) {
    for (const host of [lib, lib && lib.default]) {
      if (!host || typeof host.createVisualizer !== "function" || wrapped.has(host.createVisualizer)) continue;
      const create = host.createVisualizer;
      const hooked = function (audioCtx, canvas, opts) {
        const began = now();
        const v = create.apply(this, arguments);
        o.created.push({
          audioContext: audioCtx instanceof (window.AudioContext || window.webkitAudioContext),
          pageCanvas: canvas === document.getElementById("canvas"),
          opts: { ...opts },
          links: o.links.length,
          began,
          at: now(),
        });
        hookVisualizer(v);
        return v;
      };
      wrapped.add(hooked);
      host.createVisualizer = hooked;
    }
  }
  window.__hookLibrary = hookLibrary;
  let library;
  Object.defineProperty(window, "butterchurn", {
    configurable: true,
    enumerable: true,
    get: () => library,
    set: (value) => {
      library = value;
      hookLibrary(value);
    },
  });

  window.addEventListener("click", () => o.clicks.push(now()), true);
  // Bubbling on window runs after the page's own handler on the document.
  window.addEventListener("keydown", (e) =>
    o.keys.push({ key: e.key, which: e.keyCode, ctrl: e.ctrlKey, prevented: e.defaultPrevented }),
  );

  const readAsArrayBuffer = FileReader.prototype.readAsArrayBuffer;
  FileReader.prototype.readAsArrayBuffer = function (file) {
    o.reads.push({ name: file.name, at: now() });
    return readAsArrayBuffer.apply(this, arguments);
  };
  const Base = window.BaseAudioContext || window.AudioContext;
  const decode = Base.prototype.decodeAudioData;
  Base.prototype.decodeAudioData = function (...args) {
    const entry = { outcome: "pending", at: now() };
    o.decodes.push(entry);
    const p = decode.apply(this, args);
    p.then(
      () => (entry.outcome = "decoded"),
      () => (entry.outcome = "failed"),
    );
    return p;
  };
  const createDelay = Base.prototype.createDelay;
  Base.prototype.createDelay = function (...args) {
    const node = createDelay.apply(this, args);
    node.__id = o.delays.length;
    o.delays.push({ id: node.__id, at: now() });
    return node;
  };
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...args) {
    o.starts.push({ duration: this.buffer && this.buffer.duration, args, at: now() });
    return start.apply(this, args);
  };
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (target, ...rest) {
    o.links.push({ from: this.constructor.name, to: target && target.constructor.name, at: now() });
    return connect.call(this, target, ...rest);
  };
  const disconnect = AudioNode.prototype.disconnect;
  AudioNode.prototype.disconnect = function (...args) {
    o.disconnects.push({
      kind: this.constructor.name,
      duration: this.buffer ? this.buffer.duration : undefined,
      delayId: this.__id,
      whole: args.length === 0,
      at: now(),
    });
    return disconnect.apply(this, args);
  };
}

// After load: map every pack's preset objects to their titles, so that a
// loadPreset call can be told by title (the page hands over the pack's own
// objects), and hook the library if the trap above missed it.
function afterLoad() {
  const packs = {};
  for (const name of ["butterchurnPresets", "butterchurnPresetsExtra", "butterchurnPresetsExtra2"]) {
    const pack = window[name];
    if (!pack) continue;
    const map = pack.getPresets();
    packs[name] = Object.keys(map);
    for (const [title, preset] of Object.entries(map)) window.__titleOf.set(preset, title);
  }
  window.__hookLibrary(window.butterchurn);
  return { packs, announceHtml: document.getElementById("announce").innerHTML };
}

// Opens the page in a fresh context. Options: microphone (grant capture),
// clock (install Playwright's clock, paused, before the page loads),
// viewport and screen sizes. Returns { page, context, console, errors,
// requests, packs, announceHtml }.
export async function openPage(browser, { microphone = true, clock = true, viewport, screen } = {}) {
  viewport ??= { width: 1280, height: 720 };
  screen ??= viewport;
  const context = await browser.newContext({
    viewport,
    screen,
    permissions: microphone ? ["microphone"] : [],
  });
  const page = await context.newPage();
  const consoleLines = [];
  const errors = [];
  page.on("console", (m) => consoleLines.push({ type: m.type(), text: m.text() }));
  page.on("pageerror", (e) => errors.push(String(e)));
  const requests = [];
  page.on("request", (r) => requests.push(r.url()));
  await page.addInitScript(observerScript);
  if (clock) await page.clock.install({ time: new Date("2030-01-01T00:00:00Z") });
  await page.goto(`${ORIGIN}/`);
  if (clock) await page.clock.pauseAt(new Date("2030-01-01T01:00:00Z"));
  const { packs, announceHtml } = await page.evaluate(afterLoad);
  return { page, context, console: consoleLines, errors, requests, packs, announceHtml };
}

// One launcher and one browser serve every test of a file; `env.browser`
// is there once the file's tests start.
export function useLauncherAndBrowser() {
  const env = {};
  before(async () => {
    env.zorv = await startZorv();
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.zorv?.stop();
  });
  return env;
}

// A fresh page, launched, closed when test `t` ends. `rnd` pins the random
// draws of the launch where preset positions must be known; the other
// options go to openPage.
export async function openLaunched(t, browser, { rnd, ...options } = {}) {
  const opened = await openPage(browser, options);
  t.after(() => opened.context.close());
  if (rnd !== undefined) await opened.page.evaluate((r) => (window.__rnd = r), rnd);
  await launch(opened.page);
  if (rnd !== undefined) await opened.page.evaluate(() => delete window.__rnd);
  return opened;
}

// Presses the launch button and lets the page's ready task run.
export async function launch(page, { clock = true } = {}) {
  await page.locator("#userUp button").click();
  if (clock) await page.clock.runFor(1);
  await until(page, () => window.__obs.loads.length >= 1);
}

export function obs(page) {
  return page.evaluate(() => window.__obs);
}

// Polls a condition in the page on real time, for results of real
// asynchronous work (capture requests, file reading, decoding) that the
// fake clock does not drive. Fails after `ms` of real time.
export async function until(page, predicate, arg, ms = 30_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await page.evaluate(predicate, arg);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`condition not met: ${predicate}`);
    await sleep(25);
  }
}

// The four info texts, the interval field and the buffer as the user sees them.
export function statusBar(page) {
  return page.evaluate(() => ({
    blend: document.getElementById("infoBlend").textContent,
    cycle: document.getElementById("infoCycle").textContent,
    buffer: document.getElementById("infoBuffer").textContent,
    font: document.getElementById("infoFont").textContent,
    interval: document.getElementById("cycInt").value,
    listed: document.getElementById("selectVPreset").value,
    shown: getComputedStyle(document.getElementById("ctrlBar")).display !== "none",
  }));
}

// A preset list label: "<number> -- <title, at most 60 units>[..]".
export function label(position, title) {
  return `${position + 1} -- ${title.slice(0, 60)}${title.length > 60 ? ".." : ""}`;
}

// A mono 16-bit PCM WAV file of `seconds` of a sine tone.
export function wav(seconds, { rate = 8000, hz = 440 } = {}) {
  const samples = Math.round(seconds * rate);
  const data = samples * 2;
  const b = Buffer.alloc(44 + data);
  b.write("RIFF", 0, "ascii");
  b.writeUInt32LE(36 + data, 4);
  b.write("WAVE", 8, "ascii");
  b.write("fmt ", 12, "ascii");
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20); // PCM
  b.writeUInt16LE(1, 22); // mono
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36, "ascii");
  b.writeUInt32LE(data, 40);
  for (let i = 0; i < samples; i++) {
    b.writeInt16LE(Math.round(12000 * Math.sin((2 * Math.PI * hz * i) / rate)), 44 + 2 * i);
  }
  return b;
}

// A digit on the numeric keypad with NumLock on (key code 96 + digit).
// Playwright's keyboard models the keypad with NumLock off, where Numpad1 is
// End, so this goes through the DevTools protocol.
export async function pressKeypadDigit(page, digit) {
  const cdp = await page.context().newCDPSession(page);
  const key = { key: String(digit), code: `Numpad${digit}`, windowsVirtualKeyCode: 96 + digit, location: 3 };
  await cdp.send("Input.dispatchKeyEvent", { type: "keyDown", ...key, text: String(digit) });
  await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", ...key });
  await cdp.detach();
}

// Polls a condition in the test itself (for instance on collected console
// lines) on real time. Fails after `ms`.
export async function eventually(predicate, ms = 30_000) {
  const deadline = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`condition not met: ${predicate}`);
    await sleep(25);
  }
}
