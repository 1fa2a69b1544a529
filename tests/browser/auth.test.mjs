// Registers a new account on /register, lands signed in, signs out, and
// signs in again on /login in a real browser, reading the captcha pictures
// with the block-glyph reader (the test server has no captcha font). With
// TOLVEX_SHOTS_DIR set it also saves screenshots of both pages in the light
// and dark theme and at phone width.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { captchaImage, launchBrowser, screenshotViews, solveCaptcha as solveWith, stepRunner, submitAuthForm } from "./lib.mjs";

const BASE = process.env.TOLVEX_BASE_URL;
const SOLVER = process.env.TOLVEX_CAPTCHA_SOLVER;
const SHOTS = process.env.TOLVEX_SHOTS_DIR || "";
assert.ok(BASE, "TOLVEX_BASE_URL is not set");
assert.ok(SOLVER, "TOLVEX_CAPTCHA_SOLVER is not set");

const browser = await launchBrowser();
const { step, finish } = stepRunner(browser);

// The page's captcha, solved. The first picture of a freshly opened page
// carries the key the page made itself; a picture asked for again gets a
// key of the server's, since the page's own is still in use.
async function solveCaptcha(page) {
  await page.waitForFunction(() => document.querySelector("[data-tv-captcha-key]").value !== "");
  const first = await page.inputValue("[data-tv-captcha-key]");
  assert.ok(first.startsWith("page-"), `captcha key ${first} is not the page's own`);
  return solveWith(page, SOLVER);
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
  await submitAuthForm(page, (u) => u.pathname === "/user");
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
  await submitAuthForm(page, (u) => u.pathname === "/user/profile");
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
    const views = screenshotViews();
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

await finish("browser_auth");
