// Registers a new account on /register, lands signed in, signs out, and
// signs in again on /login in a real browser, reading the captcha pictures
// with the block-glyph reader (the test server has no captcha font). With
// TOLVEX_SHOTS_DIR set it also saves screenshots of both pages in the light
// and dark theme and at phone width.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

const BASE = process.env.TOLVEX_BASE_URL;
const SOLVER = process.env.TOLVEX_CAPTCHA_SOLVER;
const SHOTS = process.env.TOLVEX_SHOTS_DIR || "";
assert.ok(BASE, "TOLVEX_BASE_URL is not set");
assert.ok(SOLVER, "TOLVEX_CAPTCHA_SOLVER is not set");

const browser = await chromium.launch({
  executablePath: process.env.TOLVEX_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});

let failures = 0;
async function step(name, fn) {
  try {
    await fn();
    console.log(`ok - ${name}`);
  } catch (err) {
    failures++;
    console.log(`not ok - ${name}\n${err && err.stack ? err.stack : err}`);
  }
}

// The picture's current data URL, once the page script has loaded one.
async function captchaImage(page, previous = "") {
  const handle = await page.waitForFunction(
    (prev) => {
      const img = document.querySelector("[data-tv-captcha-img]");
      const src = img && img.getAttribute("src");
      return src && src.startsWith("data:image/png;base64,") && src !== prev ? src : null;
    },
    previous,
    { timeout: 10000 },
  );
  return handle.jsonValue();
}

// Reads the picture and keeps the candidate that the non-consuming check
// accepts; types it into the form.
async function solveCaptcha(page) {
  const image = await captchaImage(page);
  const candidates = execFileSync(SOLVER, { input: image }).toString().split("\n").filter(Boolean);
  assert.ok(candidates.length > 0, "no captcha candidates");
  const key = await page.inputValue("[data-tv-captcha-key]");
  assert.ok(key.startsWith("page-"), `captcha key ${key} is not the page's own`);
  for (const code of candidates) {
    const reply = await page.evaluate(async ({ code, key }) => {
      const body = new URLSearchParams({ captcha: code, captcha_key: key });
      const res = await fetch("/login?act=check_captcha", { method: "POST", body });
      return res.json();
    }, { code, key });
    if (reply.success) {
      await page.fill("[data-tv-captcha-input]", code);
      return { image, code };
    }
  }
  throw new Error(`no candidate of ${candidates.join(",")} matched`);
}

async function signedIn(context) {
  const cookies = await context.cookies(BASE);
  return cookies.some((c) => c.name === "qm_token" && c.value);
}

const suffix = Date.now().toString(36).slice(-6);
const user = { name: `br_${suffix}`, email: `br_${suffix}@example.com`, password: "Browser#Pass1" };

const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
const page = await context.newPage();
const pageErrors = [];
page.on("pageerror", (e) => pageErrors.push(String(e)));

await step("registers on /register and lands signed in", async () => {
  await page.goto(`${BASE}/register`);
  await page.fill("#tv-auth-username", user.name);
  await page.fill("#tv-auth-email", user.email);
  await page.fill("#tv-auth-password", user.password);
  await page.fill("#tv-auth-confirm", user.password);
  await solveCaptcha(page);
  await Promise.all([page.waitForURL((u) => u.pathname === "/user", { timeout: 15000 }),
                     page.click("[data-tv-auth-submit]")]);
  assert.ok(await signedIn(context), "no session cookie after registration");
  const cookies = await context.cookies(BASE);
  assert.equal(cookies.find((c) => c.name === "qm_uname").value, user.name);
  assert.equal(cookies.find((c) => c.name === "qm_token").httpOnly, true);
  // A signed-in visitor of the sign-in page goes on to the user centre.
  await page.goto(`${BASE}/login`);
  assert.equal(new URL(page.url()).pathname, "/user");
});

await step("signs out", async () => {
  await page.goto(`${BASE}/logout`);
  assert.equal(new URL(page.url()).pathname, "/");
  assert.equal(await signedIn(context), false, "the session cookie survived sign-out");
  await page.goto(`${BASE}/login`);
  assert.equal(new URL(page.url()).pathname, "/login");
  await page.waitForSelector("[data-tv-auth=login]");
});

await step("a refused sign-in shows the message and replaces the used captcha", async () => {
  await page.goto(`${BASE}/login`);
  await page.fill("#tv-auth-username", user.name);
  await page.fill("#tv-auth-password", "not-the-password");
  const first = await solveCaptcha(page);
  await page.click("[data-tv-auth-submit]");
  const msg = page.locator("[data-tv-auth-msg]");
  await msg.waitFor({ state: "visible" });
  assert.equal((await msg.textContent()).trim(), "Incorrect username or password.");
  // The post used the captcha up: the page loads a new picture.
  await captchaImage(page, first.image);
  assert.equal(await page.inputValue("[data-tv-captcha-input]"), "");
});

await step("signs in again on /login", async () => {
  await page.goto(`${BASE}/login?redirect=${encodeURIComponent("/user/profile")}`);
  await page.fill("#tv-auth-username", user.email);
  await page.fill("#tv-auth-password", user.password);
  await page.check("input[name=remember]");
  await solveCaptcha(page);
  await Promise.all([page.waitForURL((u) => u.pathname === "/user/profile", { timeout: 15000 }),
                     page.click("[data-tv-auth-submit]")]);
  assert.ok(await signedIn(context), "no session cookie after sign-in");
  const token = (await context.cookies(BASE)).find((c) => c.name === "qm_token");
  // "remember" asks for 30 days.
  assert.ok(token.expires - Date.now() / 1000 > 29 * 86400, `token cookie expires too soon: ${token.expires}`);
});

await step("no script errors on the pages", async () => {
  assert.deepEqual(pageErrors, []);
});

await context.close();

if (SHOTS) {
  await step("screenshots", async () => {
    mkdirSync(SHOTS, { recursive: true });
    const views = [
      { name: "desktop-light", viewport: { width: 1280, height: 860 }, colorScheme: "light" },
      { name: "desktop-dark", viewport: { width: 1280, height: 860 }, colorScheme: "dark" },
      { name: "phone-light", viewport: { width: 390, height: 844 }, colorScheme: "light", isMobile: true },
      { name: "phone-dark", viewport: { width: 390, height: 844 }, colorScheme: "dark", isMobile: true },
    ];
    for (const v of views) {
      const ctx = await browser.newContext({ viewport: v.viewport, colorScheme: v.colorScheme, isMobile: !!v.isMobile,
                                             deviceScaleFactor: v.isMobile ? 2 : 1 });
      const p = await ctx.newPage();
      for (const pageName of ["login", "register"]) {
        await p.goto(`${BASE}/${pageName}?err=${pageName === "login" ? "oauth_failed" : ""}`);
        await captchaImage(p);
        await p.screenshot({ path: path.join(SHOTS, `${pageName}-${v.name}.png`), fullPage: true });
      }
      await ctx.close();
    }
  });
}

await browser.close();
if (failures) {
  console.log(`${failures} step(s) failed`);
  process.exit(1);
}
console.log("browser_auth: all steps passed");
