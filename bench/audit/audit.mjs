// Lighthouse (mobile, as its defaults emulate a phone) and axe-core on the
// site's pages, with Debian's chromium; prints one line per page and a
// verdict against the targets. Usage: node audit.mjs BASE_URL PATH...
// (bench/audit.sh starts a demo site and calls this).
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import lighthouse from "lighthouse";
import { launch } from "chrome-launcher";
import { chromium, devices } from "playwright-core";

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
const [base, ...paths] = process.argv.slice(2);
const targets = { accessibility: 95, "best-practices": 95, seo: 90, performance: 90 };
const flags = ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync"];

async function lighthouseScores(url) {
  const chrome = await launch({ chromePath: "/usr/bin/chromium", chromeFlags: flags });
  try {
    const result = await lighthouse(url, { port: chrome.port, logLevel: "error", output: "json",
      onlyCategories: Object.keys(targets) });
    const scores = {};
    for (const [id, c] of Object.entries(result.lhr.categories)) scores[id] = Math.round(c.score * 100);
    return scores;
  } finally {
    await chrome.kill();
  }
}

async function axeViolations(browser, url) {
  const context = await browser.newContext({ ...devices["iPhone 13"] });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForLoadState("networkidle");
  await page.addScriptTag({ content: axeSource });
  const violations = await page.evaluate(async () => (await window.axe.run()).violations);
  await context.close();
  const byImpact = { critical: 0, serious: 0, moderate: 0, minor: 0 };
  for (const v of violations) byImpact[v.impact] += v.nodes.length;
  return { byImpact, rules: violations.map((v) => `${v.id}(${v.impact}, ${v.nodes.length})`) };
}

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: flags });
let missed = 0;
for (const path of paths) {
  const url = base + path;
  const scores = await lighthouseScores(url);
  const axe = await axeViolations(browser, url);
  const low = Object.entries(targets).filter(([id, t]) => scores[id] < t).map(([id]) => id);
  const severe = axe.byImpact.critical + axe.byImpact.serious;
  if (low.length || severe) missed++;
  console.log(`${path.padEnd(28)} performance ${scores.performance}  accessibility ${scores.accessibility}` +
              `  best practices ${scores["best-practices"]}  SEO ${scores.seo}  axe critical ${axe.byImpact.critical}` +
              ` serious ${axe.byImpact.serious}  ${low.length || severe ? "MISSED" : "ok"}`);
  if (axe.rules.length) console.log(`${"".padEnd(28)} axe: ${axe.rules.join(" ")}`);
}
await browser.close();
console.log(missed ? `${missed} page(s) below the targets` : "every page meets the targets");
