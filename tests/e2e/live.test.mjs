// The presentation page on a projector's screen (1920×1080) in Debian's
// Chromium: ballots cast from another client move its bars and total
// without a reload, the order changes when a target overtakes another, and
// once the poll closes the page shows the final ranking. Needs QUORIND;
// run by CTest. Its screenshot is left at /tmp/live-1080p.png.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { launchChromium, startSite, tearDown, watchContentSecurity } from "./support.mjs";

const passphrase = "live pass phrase";
let server, browser, home, base;
const bad = [];

before(async () => {
  assert.ok(process.env.QUORIND, "QUORIND names the server binary");
  ({ server, home, base } = await startSite("live", passphrase));
  browser = await launchChromium();
});

after(() => tearDown(browser, server, home));

// A ballot for target `target` of poll 1, from a client of its own.
async function vote(target) {
  const reply = await fetch(base + "/PostPoll", {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: `PollID=1&PollID-1=${target}`,
  });
  assert.equal(reply.status, 200);
}

const names = (page) => page.$$eval("#liveBars li:not([hidden]) .name", (l) => l.map((e) => e.textContent));
const targets = (page) => page.evaluate(() => JSON.parse(document.getElementById("liveData").textContent).targets);

test("options: the first two only, counts hidden while it runs, dark", async () => {
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
  const page = await context.newPage();
  await page.goto(base + "/Live.htm?PollID=1&top=2&hide=1&theme=dark");
  await page.waitForSelector("#liveBars li");
  assert.equal((await names(page)).length, 2);
  assert.equal(await page.evaluate(() => document.body.className.includes("dark")), true);
  assert.equal(await page.textContent("#liveTotal"), "—");
  assert.equal((await page.textContent("#liveBars li .count")).trim(), "");
  await context.close();
});

test("the statistics page follows the counts without a reload", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await watchContentSecurity(page, bad);
  await page.goto(base + "/PollStats.htm?PollID=1");
  await page.waitForSelector("#divPollStats a");
  const before = await page.textContent("#divPollStats");
  await page.evaluate(() => { window.notReloaded = true; });
  await page.waitForTimeout(500);  // its stream has its first event
  await vote((await (await fetch(base + "/Live.htm?PollID=1")).text()).match(/"targets":\[\{"id":([0-9]+)/)[1]);
  await page.waitForFunction((b) => document.getElementById("divPollStats").textContent !== b, before,
                             { timeout: 30000 });
  assert.equal(await page.evaluate(() => window.notReloaded), true);
  await context.close();
});

test("the screen follows the ballots and ends with the final ranking", async () => {
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
  const page = await context.newPage();
  await watchContentSecurity(page, bad);
  await page.goto(base + "/Live.htm?PollID=1");
  await page.waitForSelector("#liveBars li");
  assert.equal((await names(page)).length, 4);
  assert.ok(await page.$(".qr svg"), "the poll's QR code");
  await page.evaluate(() => { window.notReloaded = true; });
  const [, second, third] = await targets(page);

  await vote(second.id);
  await vote(second.id);
  await page.waitForFunction(() => document.getElementById("liveTotal").textContent === "3");
  assert.equal((await names(page))[0], second.name);
  // The third overtakes: it comes first, and the bars say why.
  for (let n = 0; n < 3; n++) await vote(third.id);
  await page.waitForFunction(() => document.getElementById("liveTotal").textContent === "6");
  await page.waitForFunction((name) => document.querySelector("#liveBars li .name").textContent === name,
                             third.name);
  assert.deepEqual((await names(page)).slice(0, 2), [third.name, second.name]);
  const first = await page.textContent("#liveBars li .count");
  assert.match(first, /^3 票 · 50%$/);

  // The poll closes (its closing time set in the past behind the site).
  execFileSync("sqlcipher", [join(home, "Database", "Quorin.db")], {
    input: `PRAGMA key='${passphrase}';\nupdate Poll set EndDate=julianday('now','localtime')-0.01 where PollID=1;\n`,
  });
  await page.waitForFunction(() => document.body.classList.contains("closed"), null, { timeout: 30000 });
  assert.match(await page.textContent("#liveState"), /最终排名/);
  assert.equal(await page.evaluate(() => window.notReloaded), true);
  await page.screenshot({ path: "/tmp/live-1080p.png" });
  assert.deepEqual(bad, []);
  await context.close();
});
