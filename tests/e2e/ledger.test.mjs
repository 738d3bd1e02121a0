// Receipts of the ballot log in a real browser, on the desktop and on a
// phone: a visitor votes, keeps the receipt the site gives, follows it to
// the statistics page, and the page checks it there (the entry, its RFC 9162
// inclusion proof in the latest head, the head's Ed25519 signature) with
// WebCrypto; the head's count is the count the page shows; a receipt that is
// not the log's is refused. Needs QUORIND (the server binary); run by CTest.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchChromium, startSite, tearDown, watchContentSecurity } from "./support.mjs";

const phone = {
  viewport: { width: 390, height: 844 },
  isMobile: true,
  hasTouch: true,
  userAgent: "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) " +
             "Chrome/120.0.0.0 Mobile Safari/537.36",
};
let server, browser, home, base;
const bad = [];

before(async () => {
  assert.ok(process.env.QUORIND, "QUORIND names the server binary");
  ({ server, home, base } = await startSite("ledger", "ledger pass phrase"));
  browser = await launchChromium();
});

after(() => tearDown(browser, server, home));

async function openPage(options) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  page.on("dialog", (d) => d.accept());
  await watchContentSecurity(page, bad);
  return page;
}

// Votes for the poll's `nth` choice; the receipt the page keeps.
async function vote(page, nth) {
  await page.goto(base + "/Poll.htm?PollID=1");
  const choices = page.locator("input[name='PollID-1']");
  await choices.first().waitFor({ state: "attached" });
  await choices.nth(nth).check({ force: true });
  await page.click("#btnPost");
  await page.waitForSelector("#divVoted code");
  const receipt = (await page.textContent("#divVoted code")).trim();
  assert.match(receipt, /^[0-9]+-[0-9a-f]{8}$/);
  return receipt;
}

async function checkedOnStatistics(page, receipt, shownTotal) {
  await page.click("#divVoted >> text=核对");
  await page.waitForURL(/PollStats\.htm\?PollID=1&Receipt=.*#log$/);
  await page.waitForFunction(() => /您的选票是日志的第/.test(document.getElementById("logResult")?.textContent));
  const result = await page.textContent("#logResult");
  assert.match(result, new RegExp(`第 ${receipt.split("-")[0]} 条`));
  assert.match(result, /已包含在 [0-9]+ 条记录的签名树头中。/);  // the signature checked too
  assert.equal(await page.getAttribute("#logResult", "class"), "ok");
  // The head counts what the page shows.
  assert.equal(Number(await page.textContent("#logCount")), await shownTotal(page));
  // A receipt of nobody's ballot.
  await page.fill("#txtReceipt", receipt.split("-")[0] + "-00000000");
  await page.click("#logCheck button");
  await page.waitForFunction(() => document.getElementById("logResult").className === "bad")
    .catch(async (e) => { throw new Error(`${e.message}: ${await page.textContent("#logResult")}`); });
  assert.match(await page.textContent("#logResult"), /不是这张回执的选票/);
}

test("a desktop voter checks the receipt on the statistics page", async () => {
  const page = await openPage({});
  const receipt = await vote(page, 0);
  await checkedOnStatistics(page, receipt, async (p) => {
    // The first rank, "1.name v/T": the total after the slash.
    const text = await p.textContent("#divPollStats");
    return Number(/1\.[^/]*?([0-9]+)\/([0-9]+)/.exec(text)[2]);
  });
  await page.screenshot({ path: "/tmp/desktop-receipt.png", fullPage: true });
});

test("a phone voter checks the receipt on the statistics page", async () => {
  const page = await openPage(phone);
  const receipt = await vote(page, 1);
  await checkedOnStatistics(page, receipt, async (p) => {
    const first = await p.locator(".ranks li").first().textContent();
    return Number(/\/([0-9]+) 票/.exec(first)[1]);
  });
  await page.screenshot({ path: "/tmp/phone-receipt.png", fullPage: true });
  assert.deepEqual(bad, []);
});
