// Measures the page in headless Chromium at 1280x720 (not a test):
// the time from the launch click to the first preset handed to the
// visualiser, and the render loop's frames per second with the (fake)
// microphone on. Real clock; software WebGL.
//
//   ZORV_EXE=build/zorv unshare -n sh -c \
//     'ip link set lo up && exec node bench/page.mjs [runs]'

import { setTimeout as sleep } from "node:timers/promises";
import { launch, launchBrowser, openPage, startZorv, until } from "../tests/page/harness.mjs";

const runs = Number(process.argv[2] ?? 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const zorv = await startZorv();
const browser = await launchBrowser();
const firstLoad = [];
const creating = [];
const fps = [];
try {
  for (let i = 0; i < runs; i++) {
    const { page, context } = await openPage(browser, { clock: false });
    await launch(page, { clock: false });
    const o = await page.evaluate(() => window.__obs);
    firstLoad.push(o.loads[0].at - o.clicks[0]);
    creating.push(o.created[0].at - o.created[0].began);
    await page.keyboard.press("F1");
    await until(page, () => window.__obs.renders.length > 0);
    await sleep(2000);
    const a = await page.evaluate(() => [window.__obs.renders.length, performance.now()]);
    await sleep(10_000);
    const b = await page.evaluate(() => [window.__obs.renders.length, performance.now()]);
    fps.push((1000 * (b[0] - a[0])) / (b[1] - a[1]));
    await context.close();
  }
} finally {
  await browser.close();
  await zorv.stop();
}
const fmt = (xs, d) => xs.map((x) => x.toFixed(d)).join(" ");
console.log(`launch click to first loadPreset, ms: median ${median(firstLoad).toFixed(1)} (${fmt(firstLoad, 1)})`);
console.log(`  of which createVisualizer, ms: median ${median(creating).toFixed(1)} (${fmt(creating, 1)})`);
console.log(`render loop, frames per second: median ${median(fps).toFixed(1)} (${fmt(fps, 1)})`);
