// What the browser tests share: a free port and Debian's Chromium.
import { createServer } from "node:net";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

// A port nothing listens on now.
export function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Waits until the server answers at `url`.
export async function waitForServer(url) {
  for (let i = 0; i < 100; i++) {
    try {
      await fetch(url);
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  throw new Error("the server did not start");
}

// Starts QUORIND with the demo polls in a new folder (`config`: its
// Config.ini, if any) on a free port, and waits for it: { server, home, base }.
export async function startSite(name, passphrase, config) {
  const home = mkdtempSync(join(tmpdir(), `quorin-${name}-`));
  if (config) writeFileSync(join(home, "Config.ini"), config);
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const server = spawn(process.env.QUORIND, ["--home", home, "--port", String(port), "--demo"], {
    env: { ...process.env, QUORIN_DB_PASSPHRASE: passphrase },
    stdio: "inherit",
  });
  await waitForServer(base + "/About.htm");
  return { server, home, base };
}

// Headless Chromium as installed by Debian, talking to nothing but the site.
export function launchChromium() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

// Closes the browser, stops the server (SIGTERM, as systemd does) and
// removes its folder.
export async function tearDown(browser, server, home) {
  await browser?.close();
  server?.kill("SIGTERM");
  await new Promise((r) => (server ? server.on("exit", r) : r()));
  if (home) rmSync(home, { recursive: true, force: true });
}

// Records in `bad` every Content-Security-Policy violation of the page (an
// inline handler, a script, style or picture the site's policy refuses).
export async function watchContentSecurity(page, bad) {
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) =>
      console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI} ${e.sample}`));
  });
  page.on("console", (m) => {
    if (/CSP violation|Content Security Policy/i.test(m.text())) bad.push(m.text());
  });
}
