// The software upgrade and IP-database screens against a fake hub of our own
// on 127.0.0.1 (the build's hub base): the version prompt, an update download
// held mid-way and then finished, the package list, and an IP-database
// download installed live. With TOLVEX_SHOTS_DIR set it saves screenshots of
// both screens mid-download and done, on desktop and phone widths, light and
// dark, in English and Chinese.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { launchBrowser, screenshotViews, solveCaptcha as solveWith, stepRunner, submitAuthForm } from "./lib.mjs";

const BASE = process.env.TOLVEX_BASE_URL;
const SOLVER = process.env.TOLVEX_CAPTCHA_SOLVER;
const HUB_PORT = Number(process.env.TOLVEX_HUB_PORT || 0);
const SHOTS = process.env.TOLVEX_SHOTS_DIR || "";
assert.ok(BASE && SOLVER, "TOLVEX_BASE_URL or TOLVEX_CAPTCHA_SOLVER is not set");
if (!HUB_PORT) {
  console.log("skipped: built without a loopback hub base");
  process.exit(77);
}
const HUB = `http://127.0.0.1:${HUB_PORT}`;

// ---- the fake hub ----
function crc32(buf) {
  let c, crc = 0xffffffff;
  for (let i = 0; i < buf.length; i++) {
    c = (crc ^ buf[i]) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}
function zipOne(name, data) {
  const n = Buffer.from(name);
  const crc = crc32(data);
  const lh = Buffer.alloc(30);
  lh.writeUInt32LE(0x04034b50, 0); lh.writeUInt16LE(20, 4); lh.writeUInt32LE(crc, 14);
  lh.writeUInt32LE(data.length, 18); lh.writeUInt32LE(data.length, 22); lh.writeUInt16LE(n.length, 26);
  const cd = Buffer.alloc(46);
  cd.writeUInt32LE(0x02014b50, 0); cd.writeUInt16LE(20, 4); cd.writeUInt16LE(20, 6); cd.writeUInt32LE(crc, 16);
  cd.writeUInt32LE(data.length, 20); cd.writeUInt32LE(data.length, 24); cd.writeUInt16LE(n.length, 28);
  const cdOff = 30 + n.length + data.length;
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(1, 8); end.writeUInt16LE(1, 10);
  end.writeUInt32LE(46 + n.length, 12); end.writeUInt32LE(cdOff, 16);
  return Buffer.concat([lh, n, data, cd, n, end]);
}
const sha = (b) => createHash("sha256").update(b).digest("hex");
const pkg = Buffer.alloc(3 * 1024 * 1024, 7);
const xdb = execFileSync(process.env.TOLVEX_XDB_FIXTURE);
const ipzip = zipOne("ip2region_v4.xdb", xdb);
let held = [];
let holding = true;
function release() { holding = false; held.forEach((f) => f()); held = []; }
function sendHeld(res, body) {
  res.writeHead(200, { "Content-Type": "application/zip", "Content-Length": body.length });
  const half = Math.floor(body.length * 0.42);
  res.write(body.subarray(0, half));
  const rest = () => res.end(body.subarray(half));
  if (holding) held.push(rest); else rest();
}
const hub = http.createServer((req, res) => {
  const u = new URL(req.url, HUB);
  const json = (o) => { res.writeHead(200, { "Content-Type": "application/json" }); res.end(JSON.stringify(o)); };
  if (u.pathname === "/api/v1/version") {
    return json({ success: true, data: { latest: "9.1.0", package_url: `${HUB}/pkg/tolvex-9.1.0.zip`,
      package_sha256: sha(pkg), package_size: pkg.length, package_filename: "tolvex-9.1.0.zip", package_product: "tolvex" } });
  }
  if (u.pathname === "/api/v1/notices") {
    return json({ success: true, data: [{ title: "Release 9.1.0", content: "Faster search and a new editor toolbar." },
                                        { title: "Planned maintenance", content: "The hub is read-only on Sunday 02:00–03:00 UTC." }] });
  }
  if (u.pathname === "/api/v1/ipgeo") {
    if (u.searchParams.get("kind") !== "v4") return json({ success: true, data: null });
    return json({ success: true, data: { kind: "v4", release_date: "20261201", published_at: 1796000000,
      filename: "ip2region_v4.zip", package_url: `${HUB}/ipgeo/v4.zip`, sha256: sha(ipzip), size_bytes: ipzip.length,
      title: "IPv4 2026-12" } });
  }
  if (u.pathname === "/pkg/tolvex-9.1.0.zip") return sendHeld(res, pkg);
  if (u.pathname === "/ipgeo/v4.zip") return sendHeld(res, ipzip);
  res.writeHead(404); res.end("{}");
});
await new Promise((ok, fail) => { hub.once("error", fail); hub.listen(HUB_PORT, "127.0.0.1", ok); });

// ---- the browser ----
const browser = await launchBrowser();
const { step, finish } = stepRunner(browser);
const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
const page = await context.newPage();
const pageErrors = [];
page.on("pageerror", (e) => pageErrors.push(String(e)));

const views = screenshotViews();
async function shots(label, url, ready) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  const state = await context.storageState();
  for (const v of views) {
    for (const lang of ["en", "zh-cn"]) {
      const ctx = await browser.newContext({ viewport: v.viewport, colorScheme: v.colorScheme, isMobile: !!v.isMobile,
                                             deviceScaleFactor: v.isMobile ? 2 : 1, storageState: state });
      const p = await ctx.newPage();
      await p.goto(`${BASE}${url}?lang=${lang}`);
      await ready(p);
      await p.screenshot({ path: path.join(SHOTS, `${label}-${lang}-${v.name}.png`), fullPage: true });
      await ctx.close();
    }
  }
}

await step("signs in to the console", async () => {
  await page.goto(`${BASE}/admin/software-upgrade`);
  await page.fill("#tv-auth-username", "siteadmin");
  await page.fill("#tv-auth-password", "Admin#Pass1");
  await solveWith(page, SOLVER);
  await submitAuthForm(page, (u) => u.pathname === "/admin/software-upgrade");
});

await step("shows the announced version and the notices", async () => {
  await page.goto(`${BASE}/admin/software-upgrade?lang=en`);
  await page.waitForFunction(() => document.querySelector("[data-latest]").textContent.trim() === "9.1.0");
  assert.equal(await page.locator("[data-update-prompt]").isVisible(), true);
  await page.locator(".tv-notices li strong", { hasText: "Release 9.1.0" }).waitFor();
});

await step("an update download shows its progress and finishes", async () => {
  await page.click("[data-dl-start]");
  await page.waitForFunction(() => {
    const n = Number(document.querySelector(".tv-progress__bar").getAttribute("aria-valuenow"));
    return n > 0 && n < 100;
  }, null, { timeout: 30000 });
  assert.equal(await page.locator("[data-dl-cancel]").isVisible(), true);
  await shots("admin-software-upgrade-running", "/admin/software-upgrade",
              (p) => p.waitForFunction(() => Number(document.querySelector(".tv-progress__bar").getAttribute("aria-valuenow")) > 0));
  release();
  await page.waitForFunction(() => document.querySelector(".tv-progress__bar").classList.contains("is-done"), null, { timeout: 30000 });
  await page.locator("[data-files] td", { hasText: "tolvex-9.1.0.zip" }).waitFor();
  await shots("admin-software-upgrade-done", "/admin/software-upgrade",
              (p) => p.locator("[data-files] td", { hasText: "tolvex-9.1.0.zip" }).waitFor());
});

await step("an IP database downloads and installs", async () => {
  holding = true;
  await page.goto(`${BASE}/admin/ipgeo-upgrade?lang=en`);
  await page.waitForFunction(() => /IPv4 2026-12/.test(document.querySelector('[data-kind="v4"] [data-f="hub"]').textContent));
  await page.click('[data-ig-download="v4"]');
  await page.waitForFunction(() => {
    const n = Number(document.querySelector(".tv-progress__bar").getAttribute("aria-valuenow"));
    return n > 0 && n < 100;
  }, null, { timeout: 30000 });
  await shots("admin-ipgeo-upgrade-running", "/admin/ipgeo-upgrade",
              (p) => p.waitForFunction(() => Number(document.querySelector(".tv-progress__bar").getAttribute("aria-valuenow")) > 0));
  release();
  await page.waitForFunction(() => document.querySelector(".tv-progress__bar").classList.contains("is-done"), null, { timeout: 30000 });
  await page.waitForFunction(() => !/…/.test(document.querySelector('[data-kind="v4"] [data-f="size"]').textContent));
  await shots("admin-ipgeo-upgrade-done", "/admin/ipgeo-upgrade",
              (p) => p.waitForFunction(() => /·/.test(document.querySelector('[data-kind="v4"] [data-f="hub"]').textContent)));
});

await step("no script errors", async () => {
  assert.deepEqual(pageErrors, []);
});

await context.close();
hub.close();
await finish("browser_upgrade");
