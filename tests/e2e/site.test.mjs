// The voting site in headless Chromium: home page, ballot, vote, statistics,
// and a visitor who registers, logs in and votes on an identity poll.
// Needs QUORIND (the server binary) in the environment; run by CTest.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort, launchChromium, tearDown, waitForServer, watchContentSecurity } from "./support.mjs";

const quorind = process.env.QUORIND;
let server, browser, home, base;

before(async () => {
  assert.ok(quorind, "QUORIND names the server binary");
  home = mkdtempSync(join(tmpdir(), "quorin-e2e-"));
  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  const env = { ...process.env, QUORIN_DB_PASSPHRASE: "e2e pass phrase" };
  // The demo polls, with the draft made an online poll that only logged-in
  // visitors may vote on (sqlcipher's shell, before the server opens it).
  const seed = spawnSync(quorind, ["--home", home, "--demo", "--compact"], { env });
  assert.equal(seed.status, 0, String(seed.stderr));
  const edit = spawnSync("sqlcipher", [join(home, "Database", "Quorin.db")], {
    input: "PRAGMA key='e2e pass phrase';\nupdate Poll set Active=1,PollTypeID=1 where PollID=2;\n",
  });
  assert.equal(edit.status, 0, String(edit.stderr));
  server = spawn(quorind, ["--home", home, "--port", String(port), "--demo"], {
    env,
    stdio: "inherit",
  });
  await waitForServer(base + "/About.htm");
  browser = await launchChromium();
});

after(() => tearDown(browser, server, home));

// Opens a page and records every reply that is the not-found page or fails,
// and every breach of the site's Content-Security-Policy.
async function open(path) {
  const page = await browser.newPage();
  const bad = [];
  page.on("response", async (r) => {
    if (r.status() >= 400) bad.push(`${r.status()} ${r.url()}`);
    else if (r.request().resourceType() !== "document" || r.url().includes("404")) {
      const body = await r.body().catch(() => Buffer.alloc(0));
      if (body.includes(Buffer.from("HTTP 404"))) bad.push(`not found: ${r.url()}`);
    }
  });
  // A request the page itself abandons (an image whose element was replaced
  // by a newer ballot) is no missing file.
  page.on("requestfailed", (r) => {
    if (r.failure()?.errorText !== "net::ERR_ABORTED") bad.push(`failed: ${r.url()}`);
  });
  page.on("dialog", (d) => d.accept());
  await watchContentSecurity(page, bad);
  await page.goto(base + path);
  return { page, bad };
}

test("the home page lists the demo poll", async () => {
  const { page, bad } = await open("/");
  await page.waitForSelector("#PollList a[href*='Poll.htm?PollID=1']");
  assert.match(await page.textContent("#PollList"), /2026年度优秀员工评选/);
  await page.waitForLoadState("networkidle");
  assert.deepEqual(bad, []);
  await page.close();
});

test("a vote shows the green reply and the new count, then the statistics", async () => {
  const { page, bad } = await open("/Poll.htm?PollID=1");
  await page.waitForSelector("input[name='PollID-1']");
  assert.equal(await page.locator("input[name='PollID-1']").count(), 4);
  await page.locator("input[name='PollID-1']").first().check();
  await page.click("#btnPost");
  await page.waitForFunction(() => /您的投票：/.test(document.getElementById("divResult").innerHTML));
  const reply = await page.innerHTML("#divResult");
  assert.match(reply, /<font color="Green">您的投票：[^<]+<\/font>/i);
  await page.waitForFunction(() => /\[<font color="?red"?><b>1<\/b><\/font>\]/i.test(document.getElementById("divPoll").innerHTML));
  await page.waitForLoadState("networkidle");
  assert.deepEqual(bad, []);
  await page.close();

  const stats = await open("/PollStats.htm?PollID=1");
  await stats.page.waitForSelector("#divPollStats img[src='bar.gif']");
  assert.equal(await stats.page.getAttribute("#divPollStats img[src='bar.gif']", "width"), "500");
  assert.match(await stats.page.textContent("#divPollStats"), /100%/);
  assert.match(await stats.page.textContent("table.myTable"), /\*\*\*\.\*\*\*\.\*\*\*\.\*\*\*/);
  await stats.page.waitForLoadState("networkidle");
  assert.deepEqual(stats.bad, []);
  await stats.page.screenshot({ path: join(home, "stats.png") });
  await stats.page.close();
});

test("the about page and its tabs", async () => {
  const { page, bad } = await open("/About.htm");
  assert.equal(await page.isVisible("#content5"), true);
  assert.equal(await page.isVisible("#content1"), false);
  await page.click("#menu1");
  assert.equal(await page.isVisible("#content1"), true);
  await page.waitForLoadState("networkidle");
  assert.deepEqual(bad, []);
  await page.close();
});

test("a visitor registers, logs in and votes on an identity-verified poll", async () => {
  const { page, bad } = await open("/Poll.htm?PollID=2");
  assert.match(page.url(), /\/Login\.htm$/);
  await page.click("img[src='Register.gif']");
  await page.waitForURL(/\/Register\.htm$/);
  await page.fill("#Username", "e2e_voter");
  await page.fill("#Password", "pw-2026");
  await page.fill("#AgainPassword", "pw-2026");
  await page.fill("#Name", "测试选民");
  await page.check("input[name='Photo'][value='1']");
  await page.click("#btnPost");
  // Registered and logged in: back at the poll that asked for it.
  await page.waitForURL(/\/Poll\.htm\?PollID=2$/);
  await page.waitForSelector("input[name='PollID-2']");
  assert.match(await page.textContent("body"), /e2e_voter/);

  // Out, and in again through the login page.
  await page.click("img[src='Logout.gif']");
  await page.goto(base + "/Poll.htm?PollID=2");
  assert.match(page.url(), /\/Login\.htm$/);
  // The login button works once the page's script has arrived.
  await page.waitForLoadState("networkidle");
  await page.fill("#Password", "wrong-pw");
  await page.fill("#Username", "e2e_voter");
  await page.click("#btnLogin");
  await page.waitForFunction(() => /密码错误/.test(document.getElementById("divResult").innerHTML));
  await page.fill("#Password", "pw-2026");
  await page.click("#btnLogin");
  await page.waitForURL(/\/Poll\.htm\?PollID=2$/);

  await page.waitForSelector("input[name='PollID-2']");
  await page.locator("input[name='PollID-2']").first().check();
  await page.click("#btnPost");
  await page.waitForFunction(() => /您的投票：/.test(document.getElementById("divResult").innerHTML));
  assert.match(await page.innerHTML("#divResult"), /<font color="Green">您的投票：[^<]+<\/font>/i);
  await page.waitForFunction(() => /\[<font color="?red"?><b>1<\/b><\/font>\]/i.test(document.getElementById("divPoll").innerHTML));
  // The profile page shows what was registered.
  await page.goto(base + "/UserInfo.htm");
  assert.equal(await page.inputValue("#Name"), "测试选民");
  assert.equal(await page.isChecked("input[name='Photo'][value='1']"), true);
  await page.waitForLoadState("networkidle");
  // A new password needs the current one; then it is the one that counts.
  await page.fill("#Password", "pw-2027");
  await page.fill("#AgainPassword", "pw-2027");
  await page.click("#btnPost");
  await page.waitForFunction(() => /请输入当前密码/.test(document.getElementById("divResult").innerHTML));
  await page.fill("#OldPassword", "wrong-pw");
  await page.click("#btnPost");
  await page.waitForFunction(() => /当前密码不正确/.test(document.getElementById("divResult").innerHTML));
  await page.fill("#OldPassword", "pw-2026");
  await page.click("#btnPost");
  await page.waitForFunction(() => /用户资料更新成功/.test(document.getElementById("divResult").innerHTML));
  assert.equal(await page.inputValue("#Name"), "测试选民");
  assert.deepEqual(bad, []);
  await page.close();
});
