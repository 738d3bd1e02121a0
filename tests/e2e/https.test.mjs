// The voting site over HTTPS and IPv6 in headless Chromium: a vote over
// HTTPS (certificate made here), the session cookie Secure there, and a
// vote from ::1 seen masked in the statistics.
// Needs QUORIND (the server binary) in the environment; run by CTest.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort, launchChromium, tearDown, waitForServer } from "./support.mjs";

const quorind = process.env.QUORIND;
let server, browser, context, home, https, http6;

before(async () => {
  assert.ok(quorind, "QUORIND names the server binary");
  home = mkdtempSync(join(tmpdir(), "quorin-e2e-https-"));
  mkdirSync(join(home, "tls"));
  const made = spawnSync("openssl", [
    "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1",
    "-keyout", join(home, "tls", "key.pem"), "-out", join(home, "tls", "cert.pem")]);
  assert.equal(made.status, 0, String(made.stderr));
  chmodSync(join(home, "tls", "key.pem"), 0o600);
  const port = await freePort();
  const tlsPort = await freePort();
  writeFileSync(join(home, "Config.ini"),
    "[Global]\r\nListenAddress=127.0.0.1, ::1\r\nTlsCertificate=tls/cert.pem\r\n" +
    `TlsKey=tls/key.pem\r\nTlsPort=${tlsPort}\r\n`);
  https = `https://localhost:${tlsPort}`;
  http6 = `http://[::1]:${port}`;
  server = spawn(quorind, ["--home", home, "--port", String(port), "--demo"], {
    env: { ...process.env, QUORIN_DB_PASSPHRASE: "e2e https" },
    stdio: "inherit",
  });
  await waitForServer(http6 + "/About.htm");
  browser = await launchChromium();
  // The certificate is this test's own: no authority vouches for it.
  context = await browser.newContext({ ignoreHTTPSErrors: true });
});

after(() => tearDown(browser, server, home));

async function vote(base) {
  const page = await context.newPage();
  const bad = [];
  page.on("response", (r) => { if (r.status() >= 400) bad.push(`${r.status()} ${r.url()}`); });
  page.on("dialog", (d) => d.accept());
  await page.goto(base + "/Poll.htm?PollID=1");
  await page.waitForSelector("input[name='PollID-1']");
  await page.locator("input[name='PollID-1']").first().check();
  await page.click("#btnPost");
  await page.waitForFunction(() => /您的投票：/.test(document.getElementById("divResult").innerHTML));
  assert.match(await page.innerHTML("#divResult"), /<font color="Green">您的投票：[^<]+<\/font>/i);
  await page.waitForLoadState("networkidle");
  assert.deepEqual(bad, []);
  await page.close();
}

test("a vote over HTTPS, with a Secure session cookie", async () => {
  await vote(https);
  // The profile page starts a session (and sends the visitor to log in).
  const page = await context.newPage();
  await page.goto(https + "/UserInfo.htm");
  await page.close();
  const cookies = await context.cookies(https);
  const session = cookies.find((c) => c.name === "IDHTTPSESSIONID");
  assert.ok(session, "a session cookie");
  assert.equal(session.secure, true);
  assert.equal(session.httpOnly, true);
});

test("a vote from ::1, its address masked in the statistics", async () => {
  await vote(http6);
  const page = await context.newPage();
  await page.goto(http6 + "/PollStats.htm?PollID=1");
  await page.waitForSelector("table.myTable");
  const voters = await page.textContent("table.myTable");
  assert.match(voters, /\*\*\*\.\*\*\*\.\*\*\*\.\*\*\*/);
  assert.doesNotMatch(voters, /::1/);
  assert.match(await page.textContent("#divPollStats"), /2/);
  await page.close();
});
