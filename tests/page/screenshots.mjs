// Takes screenshots of the page for a person to look at (not a test):
//
//   ZORV_EXE=build/zorv unshare -n sh -c \
//     'ip link set lo up && exec node tests/page/screenshots.mjs /tmp/zorv-shots'
//
// welcome.png      the welcome panel
// launched.png     right after the launch, nothing drawn yet
// announce.png     the static announcement, larger and in another colour
// title.png        a frame with the microphone on and the animated title running

import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { launch, launchBrowser, openPage, startZorv, until } from "./harness.mjs";

const dir = process.argv[2] ?? "/tmp/zorv-shots";
mkdirSync(dir, { recursive: true });
const zorv = await startZorv();
const browser = await launchBrowser();
try {
  const { page } = await openPage(browser, { clock: false });
  await page.screenshot({ path: join(dir, "welcome.png") });
  await launch(page, { clock: false });
  await page.screenshot({ path: join(dir, "launched.png") });

  await page.keyboard.press("Control+F10");
  await page.keyboard.type("Rock & Roll");
  for (let i = 0; i < 10; i++) await page.keyboard.press("Control+ArrowUp");
  for (let i = 0; i < 4; i++) await page.keyboard.press("Control+ArrowRight");
  await page.locator("#canvas").focus();
  await page.screenshot({ path: join(dir, "announce.png") });

  await page.keyboard.press("F1");
  await until(page, () => window.__obs.renders.length > 30, undefined, 120_000);
  await page.keyboard.press("F10");
  const at = await page.evaluate(() => window.__obs.renders.length);
  await until(page, (n) => window.__obs.renders.length > n + 20, at, 120_000);
  await sleep(100);
  await page.screenshot({ path: join(dir, "title.png") });
  console.log(`screenshots in ${dir}`);
} finally {
  await browser.close();
  await zorv.stop();
}
