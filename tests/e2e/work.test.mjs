// Ballots and registrations that owe work (Config.ini "BallotWork=6400",
// the half-second level), in Chromium: on a phone (emulated) and on the
// desktop a visitor votes as a person would. The ballot comes with its
// challenge, the page's workers solve it, and the ballot goes with the
// solution and counts. Prints how long the work took; the figure is
// the benchmark's to judge, not this test's.
// Needs QUORIND (the server binary) in the environment; run by CTest.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchChromium, startSite, tearDown, watchContentSecurity } from "./support.mjs";

const quorind = process.env.QUORIND;
const phone = {
  viewport: { width: 390, height: 844 },
  deviceScaleFactor: 3,
  isMobile: true,
  hasTouch: true,
  userAgent: "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) " +
             "Chrome/120.0.0.0 Mobile Safari/537.36",
};
let server, browser, home, base;

before(async () => {
  assert.ok(quorind, "QUORIND names the server binary");
  ({ server, home, base } = await startSite("work", "work pass phrase",
                                            "[Global]\r\nBallotWork=6400\r\nAdminListen=\r\n"));
  browser = await launchChromium();
});

after(() => tearDown(browser, server, home));

// A page of a new browser context that accepts dialogs, with what went
// wrong collected in `bad`, and the times of the work's requests.
async function openPage(options) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  const bad = [], times = {};
  page.on("dialog", (d) => d.accept());
  page.on("response", (r) => { if (r.status() >= 400) bad.push(`${r.status()} ${r.url()}`); });
  page.on("pageerror", (e) => bad.push(String(e)));
  // The challenge comes with the ballot (LoadPoll), a registration's from
  // /BallotWork.
  times.asked = 0;
  page.on("requestfinished", (r) => {
    if (/\/(LoadPoll|BallotWork)$/.test(r.url())) times.challenge = Date.now();
    if (/\/BallotWork$/.test(r.url())) times.asked++;
  });
  page.on("request", (r) => {
    if (/PostPoll|UserRegister/.test(r.url())) {
      times.sent = Date.now();
      times.body = r.postData() || "";
    }
  });
  await watchContentSecurity(page, bad);
  return { page, bad, times };
}

function workFields(body) {
  const p = new URLSearchParams(body);
  return { challenge: p.get("WorkChallenge") || "", nonces: (p.get("WorkNonces") || "").split(",") };
}

test("a phone votes: the work runs while the voter chooses, and the ballot counts", async () => {
  const { page, bad, times } = await openPage(phone);
  await page.goto(base + "/Poll.htm?PollID=1");
  await page.waitForSelector(".card input[name='PollID-1']");
  const card = page.locator(".card").nth(0);
  const name = (await card.locator(".name").textContent()).trim();
  await card.locator("img").tap();
  await page.tap("#btnPost");
  await page.waitForFunction(() => /您的投票：/.test(document.getElementById("divResult").textContent));
  const work = workFields(times.body);
  assert.match(work.challenge, /^1\.6400\.\d+\.[0-9a-f]{32}\.[0-9a-f]{32}$/);
  assert.equal(work.nonces.length, 16);
  assert.equal(times.asked, 0);  // the ballot's reply carried the challenge
  console.log(`phone: the work took at most ${times.sent - times.challenge} ms`);
  await page.waitForFunction(() => document.querySelectorAll(".card .count.top").length === 1);
  assert.equal((await page.locator(".card", { hasText: name }).locator(".count").textContent()).trim(), "1 票");
  assert.deepEqual(bad, []);
});

test("a desktop browser votes with the progress shown by its button", async () => {
  const { page, bad, times } = await openPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(base + "/Poll.htm?PollID=1");
  await page.waitForSelector("input[name='PollID-1']");
  await page.locator("input[name='PollID-1']").nth(1).check();
  // Voting at once, before the work is done: the button says so meanwhile.
  await page.click("#btnPost");
  await page.waitForFunction(() => /您的投票：/.test(document.body.textContent));
  assert.equal(workFields(times.body).nonces.length, 16);
  console.log(`desktop: the work took at most ${times.sent - times.challenge} ms`);
  assert.equal(await page.locator("#spanWork").count(), 0);  // the progress is gone
  assert.deepEqual(bad, []);
});

test("the worker hashes four attempts at once in WebAssembly, which its policy allows", async () => {
  const { page, bad } = await openPage(phone);
  await page.goto(base + "/About.htm");  // a page that starts no work of its own
  const [worker] = await Promise.all([
    page.waitForEvent("worker"),
    page.evaluate(() => { window.probe = new Worker("/BallotWork.js"); }),
  ]);
  const how = await worker.evaluate(() => {
    try {
      return typeof vectorSearch() === "function" ? "vectors" : "?";
    } catch (e) {
      return String(e);
    }
  });
  assert.equal(how, "vectors");
  assert.deepEqual(bad, []);
});

test("registration pays the same work on the phone", async () => {
  const { page, bad, times } = await openPage(phone);
  await page.goto(base + "/Register.htm");
  await page.fill("#Username", "work_voter");
  await page.fill("#Password", "pw-2026");
  await page.fill("#AgainPassword", "pw-2026");
  await page.fill("#Name", "验证");
  await page.tap("main button.primary");
  await page.waitForURL((u) => !/Register\.htm/.test(u.href));
  assert.match(workFields(times.body).challenge, /^0\.6400\./);
  assert.match(await page.textContent("header"), /work_voter/);
  assert.deepEqual(bad, []);
});
