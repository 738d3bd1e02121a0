// The voting site on a phone, in Chromium's phone emulation (390 x 844,
// touch, a phone's User-Agent): a visitor opens a shared poll link, taps two
// cards, votes, sees the result and the statistics, registers, logs out and
// in, sees the vote history, and switches to the desktop version and back.
// Needs QUORIND (the server binary) in the environment; run by CTest.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort, launchChromium, tearDown, waitForServer, watchContentSecurity } from "./support.mjs";

const quorind = process.env.QUORIND;
const phoneAgent =
  "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) " +
  "Chrome/120.0.0.0 Mobile Safari/537.36";
let server, browser, home, base, context, page;
const bad = [];

before(async () => {
  assert.ok(quorind, "QUORIND names the server binary");
  home = mkdtempSync(join(tmpdir(), "quorin-phone-"));
  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  server = spawn(quorind, ["--home", home, "--port", String(port), "--demo"], {
    env: { ...process.env, QUORIN_DB_PASSPHRASE: "phone pass phrase" },
    stdio: "inherit",
  });
  await waitForServer(base + "/About.htm");
  browser = await launchChromium();
  context = await browser.newContext({
    viewport: { width: 390, height: 844 },
    deviceScaleFactor: 3,
    isMobile: true,
    hasTouch: true,
    userAgent: phoneAgent,
  });
  page = await context.newPage();
  page.on("response", async (r) => {
    if (r.status() >= 400) bad.push(`${r.status()} ${r.url()}`);
    const body = await r.body().catch(() => Buffer.alloc(0));
    if (body.includes(Buffer.from("HTTP 404"))) bad.push(`not found: ${r.url()}`);
  });
  page.on("dialog", (d) => d.accept());
  await watchContentSecurity(page, bad);
});

after(() => tearDown(browser, server, home));

// What a phone needs of the page in view: its own layout (no sideways
// scrolling), text of 16 px and more, tap targets of 44 x 44 px and more.
async function assertFitsAPhone(what) {
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 390, `${what}: the page is ${width} px wide`);
  const small = await page.evaluate(() => {
    const found = [];
    for (const e of document.querySelectorAll("main *, header *, footer *")) {
      const text = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
      if (text && e.getClientRects().length && parseFloat(getComputedStyle(e).fontSize) < 16)
        found.push(`${e.tagName} ${e.textContent.trim().slice(0, 20)}`);
    }
    return found;
  });
  assert.deepEqual(small, [], `${what}: text below 16 px`);
  const tiny = await page.evaluate(() => {
    const found = [];
    // A field's own label (for=) is no target: the field is.
    for (const e of document.querySelectorAll("a, button, select, input:not([type=hidden]), label:not([for])")) {
      const r = e.getBoundingClientRect();
      if (!r.width || getComputedStyle(e).visibility === "hidden") continue;
      // A choice is tapped through its card (its label); a link inside a
      // text runs with the text.
      if (e.matches("input[type=radio], input[type=checkbox]") && e.closest("label")) continue;
      if (e.matches(".intro a")) continue;
      if (r.height < 44 || r.width < 44) found.push(`${e.tagName} "${e.textContent.trim()}" ${r.width}x${r.height}`);
    }
    return found;
  });
  assert.deepEqual(tiny, [], `${what}: tap targets below 44 x 44 px`);
}

test("a shared poll link opens the mobile ballot; two taps, a vote, the result", async () => {
  await page.goto(base + "/Poll.htm?PollID=1");
  assert.equal(await page.evaluate(() => document.compatMode), "CSS1Compat");  // not quirks
  assert.equal(await page.getAttribute("html", "lang"), "zh-CN");
  await page.waitForSelector(".card input[name='PollID-1']");
  await assertFitsAPhone("ballot");
  const cards = page.locator(".card");
  assert.equal(await cards.count(), 4);
  // Each photo is named after its target.
  for (let i = 0; i < 4; i++)
    assert.equal(await cards.nth(i).locator("img").getAttribute("alt"),
                 (await cards.nth(i).locator(".name").textContent()).trim());
  // Tapping a card (its photo) chooses it.
  await cards.nth(0).locator("img").tap();
  await cards.nth(1).locator(".name").tap();
  assert.equal(await cards.nth(0).locator("input").isChecked(), true);
  assert.equal(await cards.nth(1).locator("input").isChecked(), true);
  const chosen = [(await cards.nth(0).locator(".name").textContent()).trim(),
                  (await cards.nth(1).locator(".name").textContent()).trim()];
  await page.tap("#btnPost");
  await page.waitForFunction(() => /您的投票：/.test(document.getElementById("divResult").textContent));
  const reply = await page.textContent("#divResult");
  for (const name of chosen) assert.match(reply, new RegExp(name));
  // The ballot comes again with the new counts.
  await page.waitForFunction(() => document.querySelectorAll(".card .count.top").length === 2);
  for (const name of chosen)
    assert.equal((await page.locator(".card", { hasText: name }).locator(".count").textContent()).trim(), "1 票");
});

test("the statistics are readable on the phone", async () => {
  await page.tap("text=查看统计");
  await page.waitForURL(/PollStats\.htm\?PollID=1$/);
  await page.waitForSelector(".ranks li");
  await assertFitsAPhone("statistics");
  const ranks = await page.locator(".ranks li").allTextContents();
  assert.equal(ranks.length, 4);
  assert.match(ranks[0], /1\/2 票 50%/);
  assert.match(ranks[1], /1\/2 票 50%/);
  assert.match(ranks[2], /0\/2 票 0%/);
  assert.equal(await page.locator(".voters table").count(), 2);
});

test("the statistics on the phone follow the counts without a reload", async () => {
  const before = await page.locator(".ranks").textContent();
  await page.evaluate(() => { window.notReloaded = true; });
  await page.waitForTimeout(500);  // its stream has its first event
  // A ballot from another client, for the first target.
  const shown = await (await fetch(base + "/Live.htm?PollID=1")).text();
  const target = shown.match(/"targets":\[\{"id":([0-9]+)/)[1];
  const reply = await fetch(base + "/PostPoll", {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: `PollID=1&PollID-1=${target}`,
  });
  assert.equal(reply.status, 200);
  await page.waitForFunction((b) => document.querySelector(".ranks").textContent !== b, before,
                             { timeout: 30000 });
  assert.equal(await page.evaluate(() => window.notReloaded), true);
  assert.match(await page.locator(".ranks").textContent(), /\/3 票/);
  await assertFitsAPhone("statistics after a ballot");
});

test("a visitor registers, logs in again and sees the vote history", async () => {
  await page.goto(base + "/");
  await page.waitForSelector(".polls .poll");
  await assertFitsAPhone("poll list");
  await page.tap("header >> text=注册");
  await page.waitForURL(/Register\.htm$/);
  await assertFitsAPhone("registration");
  await page.fill("#Username", "phone_voter");
  await page.fill("#Password", "pw-2026");
  await page.fill("#AgainPassword", "pw-2026");
  await page.fill("#Name", "手机选民");
  await page.tap("main button.primary");
  await page.waitForURL((u) => !/Register\.htm/.test(u.href));
  assert.match(await page.textContent("header"), /phone_voter/);

  // A vote as this user, then out and in again through the login page.
  await page.goto(base + "/Poll.htm?PollID=1");
  await page.waitForSelector(".card");
  await page.locator(".card").nth(2).locator("img").tap();
  await page.tap("#btnPost");
  await page.waitForFunction(() => /您的投票：/.test(document.getElementById("divResult").textContent));
  await page.tap("header >> text=退出");
  // Logging out goes home by itself: wait for it, or it cuts the next page off.
  await page.waitForURL(/Default\.htm$/);
  await page.goto(base + "/Login.htm");
  await page.waitForLoadState("networkidle");
  await assertFitsAPhone("log-in");
  await page.fill("#Username", "phone_voter");
  await page.fill("#Password", "pw-2026");
  await page.tap("main button[type=submit]");
  await page.waitForURL((u) => !/Login\.htm/.test(u.href));
  await page.tap("header >> text=投票记录");
  await page.waitForURL(/UserVoteInfo\.htm$/);
  await page.waitForSelector(".history li");
  await assertFitsAPhone("vote history");
  assert.match(await page.textContent(".history"), /2026年度优秀员工评选/);
});

test("the visitor switches to the desktop version and back", async () => {
  await page.goto(base + "/Poll.htm?PollID=1");
  await page.tap("footer >> text=电脑版");
  await page.waitForURL(/\/Poll\.htm\?PollID=1$/);
  await page.waitForSelector("#divPoll input[src='post.gif']");  // the desktop ballot
  assert.equal(await page.locator("meta[name=viewport]").count(), 0);
  // The choice holds for other pages too, and the way back is offered.
  await page.goto(base + "/");
  await page.waitForSelector("#PollList table");
  await page.tap("text=手机版");
  await page.waitForURL(/\/$/);
  await page.waitForSelector(".polls .poll");
  assert.equal(await page.locator("meta[name=viewport]").count(), 1);
  await page.waitForLoadState("networkidle");
  assert.deepEqual(bad, []);
});
