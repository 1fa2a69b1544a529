// The category editor in the browser: signs in as the configured
// administrator, creates a top-level category and a sub-category through the
// form, renames the sub-category in the tree, switches the home-page mode,
// adds a directory-map entry and sees a refusal. With TOLVEX_SHOTS_DIR set
// it also saves screenshots of the screen on desktop and phone widths, light
// and dark, in English and Chinese.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { launchBrowser, screenshotViews, signInToConsole, stepRunner } from "./lib.mjs";

const BASE = process.env.TOLVEX_BASE_URL;
const SOLVER = process.env.TOLVEX_CAPTCHA_SOLVER;
const SHOTS = process.env.TOLVEX_SHOTS_DIR || "";
assert.ok(BASE, "TOLVEX_BASE_URL is not set");
assert.ok(SOLVER, "TOLVEX_CAPTCHA_SOLVER is not set");

const browser = await launchBrowser();
const { step, finish } = stepRunner(browser);

const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
const page = await context.newPage();
const pageErrors = [];
page.on("pageerror", (e) => pageErrors.push(String(e)));

async function statusOf(selector) {
  const status = page.locator(selector);
  await status.filter({ hasText: /./ }).waitFor({ timeout: 30000 });
  return { ok: await status.evaluate((el) => el.classList.contains("is-ok")), text: (await status.textContent()).trim() };
}

await step("signs in to the category editor", async () => {
  await signInToConsole(page, BASE, SOLVER, "/admin/public-categories");
  await page.waitForSelector("[data-cat-empty]:not([hidden])");
});

await step("creates a top-level category and a sub-category", async () => {
  await page.fill("#cat-new-name", "Guide");
  await page.fill("#cat-new-display", "User guide");
  await page.click("[data-cat-create] [type=submit]");
  let s = await statusOf("[data-create-status]");
  assert.ok(s.ok, s.text);
  await page.waitForSelector(".tv-catrow");
  assert.match(await page.locator("[data-cat-default]").textContent(), /\/guide/);
  const parent = await page.locator("#cat-new-parent option", { hasText: "User guide" }).getAttribute("value");
  await page.selectOption("#cat-new-parent", parent);
  assert.ok(await page.locator("[data-root-only]").isHidden());
  await page.fill("#cat-new-name", "setup");
  await page.click("[data-cat-create] [type=submit]");
  await page.waitForFunction(() => document.querySelectorAll(".tv-catrow").length === 2);
  await page.fill("#cat-new-name", "kb");
  await page.click("[data-cat-create] [type=submit]");
  await page.waitForFunction(() => document.querySelectorAll(".tv-catrow").length === 3);
  await page.fill("#cat-new-name", "api");
  await page.click("[data-cat-create] [type=submit]");
  await page.locator("[data-create-status]").filter({ hasText: /reserved/ }).waitFor({ timeout: 30000 });
});

await step("renames the sub-category in the tree", async () => {
  const row = page.locator(".tv-catrow", { has: page.locator("[data-v=path]", { hasText: "/guide/setup" }) });
  await row.locator("[data-f=slug]").fill("install");
  await page.click("[data-cat-save]");
  const s = await statusOf("[data-cat-status]");
  assert.ok(s.ok, s.text);
  await page.locator("[data-v=path]", { hasText: "/guide/install" }).waitFor({ timeout: 30000 });
});

await step("stores the home-page mode", async () => {
  await page.check("[name=homepage_mode][value=portal]");
  await page.click("[data-cat-home] [type=submit]");
  const s = await statusOf("[data-home-status]");
  assert.ok(s.ok, s.text);
});

await step("edits the directory map", async () => {
  await page.fill("#dir-prefix", "manual");
  await page.fill("#dir-name", "guide");
  await page.click("[data-dir-add] [type=submit]");
  let s = await statusOf("[data-dir-status]");
  assert.ok(s.ok, s.text);
  await page.locator("[data-dir-rows] code", { hasText: "/manual" }).waitFor({ timeout: 30000 });
  await page.fill("#dir-prefix", "other");
  await page.fill("#dir-name", "guide");
  await page.click("[data-dir-add] [type=submit]");
  await page.locator("[data-dir-status].is-error").waitFor({ timeout: 30000 });
  assert.match(await page.locator("[data-dir-status]").textContent(), /already used/);
});

await step("no script errors on the page", async () => {
  assert.deepEqual(pageErrors, []);
});

if (SHOTS) {
  await step("screenshots", async () => {
    mkdirSync(SHOTS, { recursive: true });
    const state = await context.storageState();
    const views = screenshotViews();
    for (const v of views) {
      for (const lang of ["en", "zh-cn"]) {
        const ctx = await browser.newContext({ viewport: v.viewport, colorScheme: v.colorScheme, isMobile: !!v.isMobile,
                                               deviceScaleFactor: v.isMobile ? 2 : 1, storageState: state });
        const p = await ctx.newPage();
        await p.goto(`${BASE}/admin/public-categories?lang=${lang}`);
        await p.waitForLoadState("networkidle");
        await p.waitForSelector(".tv-catrow");
        await p.screenshot({ path: path.join(SHOTS, `admin-public-categories-${lang}-${v.name}.png`), fullPage: true });
        await ctx.close();
      }
    }
  });
}

await context.close();
await finish("browser_categories");
