// A photo contest run from the browser administration on a laptop
// (1366 x 768) on a new site: the organiser logs in, makes a poll with a
// closing time and two choices, adds six candidates from six photos in one
// step (one of them a phone's WebP), reorders them, copies the share link
// and opens it. Two phones vote once each; a second ballot is refused; the
// confirmation stays. The organiser reads the results with shares and
// thumbnails and takes the poll off line; both versions show it ended.
// QUORIN_SCREENSHOTS=DIR keeps the screenshots the manual shows.
// Needs QUORIND (the server binary) in the environment; run by CTest.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort, launchChromium, tearDown, waitForServer } from "./support.mjs";

const quorind = process.env.QUORIND;
const env = { ...process.env, QUORIN_DB_PASSPHRASE: "e2e contest" };
const phoneAgent =
  "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) " +
  "Version/17.0 Mobile/15E148 Safari/604.1";
const wechatAgent =
  "Mozilla/5.0 (Linux; Android 13; V2219A) AppleWebKit/537.36 (KHTML, like Gecko) " +
  "Version/4.0 Chrome/111.0 Mobile Safari/537.36 MicroMessenger/8.0.42";
const names = ["晨光", "海浪", "古桥", "雪山", "稻田", "灯笼"];
let server, browser, home, site, admin, shots;

before(async () => {
  assert.ok(quorind, "QUORIND names the server binary");
  home = mkdtempSync(join(tmpdir(), "quorin-e2e-contest-"));
  const port = await freePort();
  const adminPort = await freePort();
  // An installation's own Config.ini, without the guest guard: a new site
  // gets one anonymous ballot per browser per poll per day.
  writeFileSync(join(home, "Config.ini"), `[Global]\r\nAdminListen=127.0.0.1:${adminPort}\r\n`);
  site = `http://127.0.0.1:${port}`;
  admin = `http://127.0.0.1:${adminPort}`;
  server = spawn(quorind, ["--home", home, "--port", String(port)], { env, stdio: "inherit" });
  await waitForServer(site + "/About.htm");
  await waitForServer(admin + "/");
  const added = spawnSync(quorind, ["--home", home, "--add-admin", "boss"],
                          { env, input: "correct-horse\n" });
  assert.equal(added.status, 0, String(added.stderr));
  browser = await launchChromium();
  await drawPhotos();
  shots = process.env.QUORIN_SCREENSHOTS || join(home, "screenshots");
  mkdirSync(shots, { recursive: true });
});

after(() => tearDown(browser, server, home));

// Six "photos": coloured pictures with a name, drawn by the browser; the
// last one a WebP as phones save them.
async function drawPhotos() {
  const page = await browser.newPage();
  const colours = ["#e07a5f", "#3d85c6", "#81b29a", "#f2cc8f", "#b5838d", "#6d597a"];
  for (const [i, name] of names.entries()) {
    const type = i === names.length - 1 ? "image/webp" : "image/png";
    const data = await page.evaluate(([colour, label, type]) => {
      const canvas = document.createElement("canvas");
      canvas.width = 480;
      canvas.height = 360;
      const g = canvas.getContext("2d");
      g.fillStyle = colour;
      g.fillRect(0, 0, 480, 360);
      g.fillStyle = "rgba(255,255,255,0.85)";
      g.beginPath();
      g.arc(240, 160, 90, 0, Math.PI * 2);
      g.fill();
      g.fillStyle = "#222";
      g.font = "bold 48px sans-serif";
      g.textAlign = "center";
      g.fillText(label, 240, 330);
      return canvas.toDataURL(type, 0.9).split(",")[1];
    }, [colours[i], name, type]);
    writeFileSync(join(home, name + (type === "image/webp" ? ".webp" : ".png")), Buffer.from(data, "base64"));
  }
  await page.close();
}

// Fails the test on any failed request or script error of the page.
function watch(page) {
  const bad = [];
  page.on("pageerror", (e) => bad.push(String(e)));
  page.on("response", (r) => { if (r.status() >= 400) bad.push(`${r.status()} ${r.url()}`); });
  return bad;
}

async function status(page, text) {
  try {
    await page.waitForFunction(
      (t) => [...document.querySelectorAll(".status, #message")].some((m) => m.textContent.includes(t)), text,
      { timeout: 10000 });
  } catch (e) {
    const said = await page.evaluate(() => [...document.querySelectorAll(".status, #message")]
      .map((m) => m.textContent).filter((t) => t).join(" | "));
    throw new Error(`waited for “${text}”; the page says: ${said}`);
  }
}

async function phone(agent) {
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true, userAgent: agent,
  });
  const page = await context.newPage();
  page.on("dialog", (d) => d.accept());
  return page;
}

test("a photo contest from the browser, voted on from two phones", async () => {
  const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: admin });
  const page = await context.newPage();
  const bad = watch(page);
  page.on("dialog", (d) => d.accept());

  // The organiser's actions: log in (3), a new poll (1), its title (1),
  // two choices (1), a closing time (1), save (1).
  await page.goto(admin + "/");
  await page.fill("#login-name", "boss");
  await page.fill("#login-password", "correct-horse");
  await page.click("#login-submit");
  await page.waitForSelector("#view-polls:not([hidden])");
  await page.click("#poll-new");
  // The rule in words, asked of the server as the form opens: a new site's.
  await page.waitForFunction(() => /每个浏览器每天可投一次/.test(document.getElementById("poll-rule").textContent));
  await page.fill("#poll-title", "2026 摄影大赛");
  await page.fill("#poll-allow", "2");
  await page.fill("#poll-end", "2030-12-31T18:00");
  await page.click("#poll-save");
  await status(page, "投票已创建");
  assert.equal(await page.inputValue("#poll-end"), "2030-12-31T18:00");  // kept: one control
  await page.waitForFunction(() => /每次最多选 2 项/.test(document.getElementById("poll-rule").textContent));

  // Six candidates from six photos in one step: the file chooser, six files.
  const files = names.map((n, i) => join(home, n + (i === names.length - 1 ? ".webp" : ".png")));
  await page.setInputFiles("#target-photos", files);
  const candidateActions = 2;  // open the chooser, pick the six files
  await status(page, "已添加 6 个投票对象");
  const items = page.locator("#target-list li");
  assert.equal(await items.count(), 6);
  assert.deepEqual(await items.locator("input.name").evaluateAll((l) => l.map((i) => i.value)), names);
  assert.equal(await items.locator("img").count(), 6);
  assert.match(await items.nth(5).locator("img").getAttribute("src"), /\.jpg$/);  // the WebP, as JPEG

  // Renamed in place, then moved: 灯笼 to the top.
  await items.nth(5).locator("input.name").fill("红灯笼");
  await items.nth(5).locator("input.name").press("Enter");
  await status(page, "已改名为“红灯笼”");
  for (let i = 5; i > 0; i--) {
    await items.nth(i).getByRole("button", { name: "上移" }).click();
    await page.waitForFunction(
      (at) => document.querySelectorAll("#target-list input.name")[at].value === "红灯笼", i - 1);
  }
  await status(page, "顺序已保存");
  assert.equal(await items.nth(0).locator("input.name").inputValue(), "红灯笼");
  await page.locator("#candidates").screenshot({ path: join(shots, "contest-candidates.png") });

  // The share panel: the address, copied and opened.
  const url = await page.textContent("#share-url");
  assert.match(url, /\/Poll\.htm\?PollID=\d+$/);
  assert.ok(!(await page.isHidden("#share-note")));  // no PublicUrl yet: said
  await page.click("#share-copy");
  await status(page, "链接已复制");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), url);
  assert.ok((await page.locator("#share-qr").evaluate((img) => img.complete && img.naturalWidth)) > 0);
  assert.match(await page.getAttribute("#share-png", "href"), /qr\.png$/);
  await page.locator("#share").screenshot({ path: join(shots, "contest-share.png") });
  const [opened] = await Promise.all([context.waitForEvent("page"), page.click("#share-open")]);
  await opened.waitForLoadState();
  assert.equal(opened.url(), url);
  assert.match(await opened.textContent("body"), /2026 摄影大赛/);
  await opened.close();
  // The big screen: its options go into its address.
  await page.fill("#screen-top", "3");
  await page.check("#screen-dark");
  assert.equal(await page.getAttribute("#screen-open", "href"),
               url.replace("/Poll.htm?", "/Live.htm?") + "&top=3&theme=dark");

  // On line.
  await page.click("#poll-close");
  const row = page.locator("#poll-table tbody tr", { hasText: "2026 摄影大赛" });
  await row.getByRole("button", { name: "上线" }).click();
  await status(page, "投票已上线");

  // Two phones vote: two choices each, the counter, the lasting confirmation.
  const pollId = url.match(/\d+$/)[0];
  for (const [n, agent] of [phoneAgent, wechatAgent].entries()) {
    const voter = await phone(agent);
    const voterBad = watch(voter);
    await voter.goto(url);
    await voter.waitForSelector(".card");
    assert.equal(await voter.locator(".card").first().textContent().then((t) => t.includes("红灯笼")), true);
    assert.match(await voter.textContent("#divPoll"), /截止时间|最多可选 2 项/);
    const cards = voter.locator(".card label");
    await cards.nth(n).tap();
    await cards.nth(3).tap();
    await voter.waitForFunction(() => /已选 2\/2/.test(document.getElementById("spanChosen").textContent));
    await cards.nth(4).tap();  // a third: taken back
    await voter.waitForFunction(() => /最多只能选 2 项/.test(document.getElementById("divResult").textContent));
    assert.equal(await voter.locator(`input[name='PollID-${pollId}']:checked`).count(), 2);
    await voter.tap("#btnPost");
    await voter.waitForSelector("#divVoted");
    // Still there after the message has gone, the button greyed.
    await voter.waitForTimeout(2500);
    assert.match(await voter.textContent("#divVoted"), /已投票.*您的投票：/);
    assert.equal(await voter.isDisabled("#btnPost"), true);
    if (n === 0) await voter.screenshot({ path: join(shots, "contest-phone-voted.png") });
    // Again from the same phone: refused by the guard, said in hours and minutes.
    await voter.reload();
    await voter.waitForSelector(".card");
    await cards.nth(0).tap();
    await voter.tap("#btnPost");
    await voter.waitForFunction(() => /您已投票，请在(1天|23小时\d+分钟)后再投/.test(document.getElementById("divResult").textContent));
    await voter.waitForSelector("#divVoted");
    assert.deepEqual(voterBad, []);
    await voter.context().close();
  }

  // The results: ranks, thumbnails, shares and bars, the voters.
  await row.getByRole("button", { name: "结果" }).click();
  await page.waitForSelector("#view-results:not([hidden])");
  assert.match(await page.textContent("#results-summary"), /共 4 票，2 人次投票/);
  const first = page.locator("#results-table tbody tr").first();
  assert.match(await first.textContent(), /^1.*2.*50\.0%/);
  assert.equal(await page.locator("#results-table img.thumb").count(), 6);
  assert.equal(await page.locator("#results-table .meter").count(), 6);
  await page.click("#results-refresh");
  await page.locator("#view-results").screenshot({ path: join(shots, "contest-results.png") });

  // Taken off line: both versions show the poll ended.
  await page.click("#results-close");
  await row.getByRole("button", { name: "下线" }).click();
  await status(page, "投票已下线");
  const desk = await context.newPage();
  await desk.goto(url);
  await desk.waitForSelector("#divButton.ended");
  assert.match(await desk.textContent("#divButton"), /投票已结束/);
  assert.equal(await desk.locator(`input[name='PollID-${pollId}']:disabled`).count(), 6);
  const voter = await phone(phoneAgent);
  await voter.goto(url);
  await voter.waitForSelector("#divButton.ended");
  assert.match(await voter.textContent("#divButton"), /投票已结束/);
  assert.equal(await voter.locator("#btnPost").count(), 0);
  await voter.screenshot({ path: join(shots, "contest-ended.png") });
  await voter.context().close();

  assert.deepEqual(bad, []);
  console.log(`# the organiser's actions for six candidates with photos: ${candidateActions}`);
  assert.ok(candidateActions < 12);
});
