// The administration in headless Chromium while the site runs: an
// administrator added with quorind --add-admin logs in, makes a poll with
// three targets and their photos, puts it on line; a visitor votes on the
// public site; the administrator sees the count, exports the CSV and reads
// it back, takes the poll off line; the visitor sees it gone (a ballot
// refused, the poll off the home page).
// Needs QUORIND (the server binary) in the environment; run by CTest.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort, launchChromium, tearDown, waitForServer } from "./support.mjs";

const quorind = process.env.QUORIND;
const env = { ...process.env, QUORIN_DB_PASSPHRASE: "e2e admin" };
// A 1x1 PNG.
const png = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64");
let server, browser, home, site, admin;

before(async () => {
  assert.ok(quorind, "QUORIND names the server binary");
  home = mkdtempSync(join(tmpdir(), "quorin-e2e-admin-"));
  const port = await freePort();
  const adminPort = await freePort();
  // No guest guard: the visitor below votes again on the page it has open.
  // No schedule: its first backup, due at the start, gives way to every busy
  // process, and the backup asked for below would be refused while it runs.
  writeFileSync(join(home, "Config.ini"), `[Global]\r\nAdminListen=127.0.0.1:${adminPort}\r\n` +
                "GuestVoteInterval=0\r\nBackupEveryHours=0\r\n");
  site = `http://127.0.0.1:${port}`;
  admin = `http://127.0.0.1:${adminPort}`;
  server = spawn(quorind, ["--home", home, "--port", String(port)], { env, stdio: "inherit" });
  await waitForServer(site + "/About.htm");
  await waitForServer(admin + "/");
  // Before there is an administrator the login page says how to add one.
  const session = await (await fetch(admin + "/api/session")).json();
  assert.equal(session.setup, `quorind --home ${home} --add-admin NAME`);
  // Added while the service runs, the password on standard input.
  const added = spawnSync(quorind, ["--home", home, "--add-admin", "boss"],
                          { env, input: "correct-horse\n" });
  assert.equal(added.status, 0, String(added.stderr));
  for (let i = 1; i <= 3; i++) writeFileSync(join(home, `photo${i}.png`), png);
  browser = await launchChromium();
});

after(() => tearDown(browser, server, home));

// Fails the test on any failed request or script error of the page.
function watch(page) {
  const bad = [];
  page.on("response", (r) => { if (r.status() >= 400) bad.push(`${r.status()} ${r.url()}`); });
  page.on("pageerror", (e) => bad.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") bad.push(m.text()); });
  page.on("dialog", (d) => d.accept());
  return bad;
}

async function logIn(page) {
  await page.goto(admin + "/");
  await page.fill("#login-name", "boss");
  await page.fill("#login-password", "correct-horse");
  await page.click("#login-submit");
  await page.waitForSelector("#view-polls:not([hidden])");
}

// A message, said where the action was (a form's or panel's status line) or at the top.
async function message(page, text) {
  await page.waitForFunction(
    (t) => [...document.querySelectorAll(".status, #message")].some((m) => m.textContent.includes(t)), text);
}

test("before login the menu is hidden and a wrong password is said", async () => {
  const page = await browser.newPage();
  await page.goto(admin + "/");
  await page.waitForSelector("#view-login:not([hidden])");
  assert.equal(await page.isVisible("#nav"), false);
  assert.equal(await page.isVisible("#logout"), false);
  assert.equal(await page.isVisible("#login-setup"), false);  // there is an administrator
  await page.fill("#login-name", "boss");
  await page.fill("#login-password", "wrong-horse");
  await page.click("#login-submit");
  await message(page, "用户名或密码错误。");
  assert.equal(await page.isVisible("#nav"), false);
  await page.close();
});

test("a poll made, voted on, exported and taken off line in the browser", async () => {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  const bad = watch(page);
  await logIn(page);
  const cookie = (await context.cookies(admin)).find((c) => c.name === "QuorinAdmin");
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.sameSite, "Strict");

  await page.click("#poll-new");
  await page.fill("#poll-title", "浏览器里建的投票");
  await page.fill("#poll-content", "选出你最喜欢的一位。");
  await page.click("#poll-save");
  await page.waitForSelector("#poll-extra:not([hidden])");
  const pollId = Number((await page.textContent("#poll-heading")).match(/\d+/)[0]);

  for (const [i, name] of ["甲", "乙", "丙"].entries()) {
    await page.fill("#target-name", name);
    await page.click("#target-add-submit");
    await message(page, "投票对象已添加");
    // In the order they were added; each name is a field to rename it in place.
    const item = page.locator("#target-list li").nth(i);
    assert.equal(await item.locator("input.name").inputValue(), name);
    await item.getByRole("button", { name: "编辑" }).click();
    await page.waitForSelector("#view-target:not([hidden])");
    await page.setInputFiles("#target-photo-file", join(home, `photo${i + 1}.png`));
    await message(page, "图片已保存");
    await page.click("#target-close");
    await page.waitForSelector("#view-poll:not([hidden])");
  }
  assert.equal(await page.locator("#target-list li img").count(), 3);

  await page.click("#poll-close");
  const row = page.locator("#poll-table tbody tr", { hasText: "浏览器里建的投票" });
  await row.getByRole("button", { name: "上线" }).click();
  await message(page, "投票已上线");

  // A visitor votes for 乙 on the public site.
  const visitor = await browser.newPage();
  const visitorBad = watch(visitor);
  await visitor.goto(`${site}/Poll.htm?PollID=${pollId}`);
  const choice = visitor.locator(`input[name='PollID-${pollId}']`);
  await choice.first().waitFor();
  const labels = await visitor.locator("body").textContent();
  assert.match(labels, /乙/);
  const targets = await choice.evaluateAll((inputs) => inputs.map((i) => i.value));
  await visitor.locator(`input[name='PollID-${pollId}']`).nth(1).check();
  await visitor.click("#btnPost");
  await visitor.waitForFunction(() => /您的投票：/.test(document.getElementById("divResult").innerHTML));
  const reply = await visitor.textContent("#divResult");
  assert.match(reply, /　回执：[0-9]+-[0-9a-f]{8}$/);  // the ballot log's receipt
  const voted = reply.replace("您的投票：", "").replace(/　回执：.*$/, "").trim();
  assert.ok(["甲", "乙", "丙"].includes(voted), voted);
  assert.equal(targets.length, 3);

  // The count in the administration.
  await row.getByRole("button", { name: "结果" }).click();
  await page.waitForSelector("#view-results:not([hidden])");
  const first = page.locator("#results-table tbody tr").first();
  assert.match(await first.textContent(), new RegExp(`1${voted}1`));
  assert.match(await page.textContent("#results-summary"), /共 1 票，1 人次投票/);

  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#results-csv")]);
  const csv = readFileSync(await download.path(), "utf8");
  assert.match(csv, new RegExp(`^\\uFEFF名次,名称,票数,比例\\r\\n1,${voted},1,100%\\r\\n`));
  assert.match(csv, /投票对象,投票人,IP地址,投票时间/);

  // One ballot looks bought by nobody: a chart for the poll and one for each
  // target that has ballots, no group flagged.
  await page.click("#results-suspicious");
  await page.waitForSelector("#suspicious:not([hidden])");
  assert.match(await page.textContent("#suspicious-summary"), /未发现可疑选票/);
  assert.equal(await page.locator("#suspicious-chart svg").count(), 2);
  assert.equal(await page.locator("#suspicious-chart svg rect").count(), 2);
  // The one candidate, then the whole poll to compare its shares with.
  assert.equal(await page.locator("#suspicious-targets tbody tr").count(), 2);
  assert.match(await page.textContent("#suspicious-targets tbody tr:last-child"), /^全部/);
  assert.ok(await page.locator("#restore-voided").isHidden());  // nothing voided

  await page.click("#results-close");
  await row.getByRole("button", { name: "下线" }).click();
  await message(page, "投票已下线");

  // The visitor finds it gone: the page left open takes no ballot, the
  // poll's page shows it off line, the home page no longer lists it.
  await visitor.locator(`input[name='PollID-${pollId}']`).nth(0).check();
  await visitor.click("#btnPost");
  await visitor.waitForFunction(() => /投票已经下线，提交无效！/.test(document.getElementById("divResult").textContent));
  await visitor.goto(`${site}/Poll.htm?PollID=${pollId}`);
  await visitor.waitForLoadState("networkidle");
  assert.equal(await visitor.locator("img[src^='PollTypeOff-']").count(), 1);
  await visitor.goto(site + "/");
  await visitor.waitForLoadState("networkidle");
  assert.doesNotMatch(await visitor.textContent("body"), /浏览器里建的投票/);

  // Each change is in the audit log.
  await page.click("nav button[data-view='audit']");
  await page.waitForSelector("#view-audit:not([hidden])");
  const audit = await page.textContent("#audit-table");
  for (const action of ["登录", "新建投票", "新增投票对象", "设置投票对象图片", "投票上线", "投票下线"])
    assert.match(audit, new RegExp(action));

  // A backup taken now and downloaded, while the site serves.
  await page.click("nav button[data-view='options']");
  await page.waitForSelector("#view-options:not([hidden])");
  const [backup] = await Promise.all([page.waitForEvent("download"), page.click("#backup-now")]);
  assert.match(backup.suggestedFilename(), /^Quorin_\d{8}_\d{6}\.bak$/);
  const bytes = readFileSync(await backup.path());
  assert.ok(bytes.length >= 4096, `a backup of ${bytes.length} bytes`);
  assert.notEqual(bytes.subarray(0, 15).toString(), "SQLite format 3");  // keyed
  await message(page, "备份完成");
  assert.match(await page.textContent("#backup-status"), /最近一次备份：/);
  // The whole site as one archive, which GNU tar lists.
  const [archive] = await Promise.all([page.waitForEvent("download"), page.click("#site-backup-now")]);
  assert.match(archive.suggestedFilename(), /^Site_\d{8}_\d{6}\.tar$/);
  const listed = execFileSync("tar", ["-tf", await archive.path()]).toString().split("\n");
  for (const name of ["Config.ini", "Database/Quorin.db", "Database/Misc.db", "Quorin-Manifest.txt"])
    assert.ok(listed.includes(name), `${name} in ${listed.join(" ")}`);
  assert.ok(listed.some((n) => n.startsWith("Web/Attachment/")), "the attachments archived");
  await message(page, "整站备份完成");

  assert.deepEqual(bad, []);
  assert.deepEqual(visitorBad, []);
  await context.close();
});

test("the administration on a phone's screen", async () => {
  const context = await browser.newContext({ viewport: { width: 375, height: 740 }, isMobile: true,
                                             hasTouch: true, deviceScaleFactor: 2 });
  const page = await context.newPage();
  const bad = watch(page);
  await logIn(page);
  for (const view of ["polls", "users", "options", "audit"]) {
    await page.click(`nav button[data-view='${view}']`);
    await page.waitForSelector(`#view-${view}:not([hidden])`);
    // Nothing wider than the screen but a table, which scrolls in its own box.
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `${view}: the page is ${overflow}px wider than the screen`);
    // Buttons are big enough for a finger.
    const small = await page.evaluate(() => [...document.querySelectorAll("button")]
      .filter((b) => b.offsetParent && b.getBoundingClientRect().height < 32).map((b) => b.textContent));
    assert.deepEqual(small, [], `${view}: buttons too small to tap`);
  }
  assert.deepEqual(bad, []);
  await context.close();
});
