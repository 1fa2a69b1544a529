// Signs in as the configured administrator through the console entry (the
// common sign-in page with the console as its target), changes the site
// name and a navigation link, and sees both on the public home page. With
// TOLVEX_SHOTS_DIR set it also saves screenshots of every console screen on
// desktop and phone widths, light and dark, in English and Chinese.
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

await step("the console sends a visitor to the sign-in page and back", async () => {
  const url = await signInToConsole(page, BASE, SOLVER, "/admin/site-config");
  assert.equal(url.pathname, "/login");
  assert.equal(url.searchParams.get("redirect"), "/admin/site-config");
  const names = (await context.cookies(BASE + "/admin")).map((c) => c.name);
  assert.ok(names.includes("qm_admin_token"), `no admin cookie: ${names}`);
});

await step("changes the site name", async () => {
  await page.goto(`${BASE}/admin/site-config`);
  await page.waitForFunction(() => document.querySelector("#sc-name").value !== "");
  assert.equal(await page.inputValue("#sc-secret"), "***");
  await page.fill("#sc-name", "Handbook Central");
  await page.click("[data-site-config] [type=submit]");
  const status = page.locator("[data-site-config] [data-tv-status]");
  await status.filter({ hasText: /./ }).waitFor({ timeout: 30000 });
  assert.ok(await status.evaluate((el) => el.classList.contains("is-ok")), await status.textContent());
});

await step("adds a navigation link", async () => {
  await page.goto(`${BASE}/admin/nav-config`);
  await page.waitForSelector("[data-nav-empty]:not([hidden]), .tv-navrow");
  await page.click("[data-nav-add]");
  const row = page.locator(".tv-navrow").last();
  await row.locator("[data-f=text]").fill("Field Guide");
  await row.locator("[data-f=url]").fill("/field-guide");
  await page.click("[data-nav-save]");
  const status = page.locator("[data-nav-editor] [data-tv-status]");
  await status.filter({ hasText: /./ }).waitFor({ timeout: 30000 });
  assert.ok(await status.evaluate((el) => el.classList.contains("is-ok")), await status.textContent());
});

await step("the public home page shows both", async () => {
  await page.goto(`${BASE}/`);
  assert.match(await page.title(), /Handbook Central/);
  const link = page.locator('header a[href="/field-guide"]');
  assert.equal((await link.textContent()).trim(), "Field Guide");
});

await step("the dashboard and the activity log open", async () => {
  await page.goto(`${BASE}/admin`);
  assert.equal((await page.locator('[data-stat="documents"]').textContent()).trim(), "3");
  await page.goto(`${BASE}/admin/admin-log`);
  assert.ok(await page.locator(".tv-table tbody tr").count() > 0);
});

await step("the sidebar opens the product agreement, and the visit is not flagged", async () => {
  await page.goto(`${BASE}/admin`);
  await Promise.all([page.waitForURL((u) => u.pathname === "/admin/product-agreement"),
                     page.click('.tv-side__link[href="/admin/product-agreement"]')]);
  const body = page.locator("[data-agreement-body]");
  await body.waitFor();
  assert.ok(await body.locator("h1, h2").count() > 0, "the agreement's headings are elements");
  assert.equal(await page.locator(".tv-alert--danger").count(), 0);
  assert.equal(await page.locator('.tv-side__link.is-active[href="/admin/product-agreement"]').count(), 1);
  await page.goto(`${BASE}/admin/admin-log`);
  const row = page.locator(".tv-table tbody tr", { hasText: "product-agreement" }).first();
  await row.waitFor();
  assert.equal(await row.evaluate((tr) => tr.classList.contains("is-flagged")), false, await row.textContent());
});

await step("adds a user through the users screen", async () => {
  await page.goto(`${BASE}/admin/users`);
  await page.click("[data-user-new]");
  await page.fill("#uf-username", "field_writer");
  await page.fill("#uf-email", "writer@example.com");
  await page.fill("#uf-nickname", "FieldWriter");
  await page.fill("#uf-password", "Writer#Pass1");
  await Promise.all([page.waitForEvent("load"), page.click("[data-user-form] [type=submit]")]);
  const row = page.locator("tr", { hasText: "field_writer" });
  assert.equal(await row.count(), 1);
  // The administrator's own sign-in address is loopback.
  assert.match(await page.locator("tr", { hasText: "siteadmin" }).textContent(), /Local/);
});

await step("adds a group through the groups screen", async () => {
  await page.goto(`${BASE}/admin/groups`);
  await page.click("[data-group-new]");
  await page.fill("#gf-name", "Reviewers");
  await page.check('[name=permissions][value="document:view"]');
  await page.check('[name=permissions][value="document:skip_audit"]');
  await Promise.all([page.waitForEvent("load"), page.click("[data-group-form] [type=submit]")]);
  const card = page.locator("[data-group-card]", { hasText: "Reviewers" });
  assert.equal(await card.locator(".tv-pill--perm").count(), 2);
});

await step("no script errors on the pages", async () => {
  assert.deepEqual(pageErrors, []);
});

if (SHOTS) {
  await step("screenshots", async () => {
    mkdirSync(SHOTS, { recursive: true });
    const state = await context.storageState();
    const views = screenshotViews();
    const screens = ["", "site-config", "nav-config", "admin-log", "users", "groups", "product-agreement"];
    for (const v of views) {
      for (const lang of ["en", "zh-cn"]) {
        const ctx = await browser.newContext({ viewport: v.viewport, colorScheme: v.colorScheme, isMobile: !!v.isMobile,
                                               deviceScaleFactor: v.isMobile ? 2 : 1, storageState: state });
        const p = await ctx.newPage();
        for (const s of screens) {
          await p.goto(`${BASE}/admin/${s}?lang=${lang}`);
          await p.waitForLoadState("networkidle");
          await p.screenshot({ path: path.join(SHOTS, `admin-${s || "dashboard"}-${lang}-${v.name}.png`), fullPage: true });
        }
        // The edit dialogs of the users and groups screens.
        for (const [s, open] of [["users", "[data-user-edit]"], ["groups", "[data-group-edit]"]]) {
          await p.goto(`${BASE}/admin/${s}?lang=${lang}`);
          await p.locator(open).last().click();
          await p.waitForSelector("dialog[open]");
          await p.screenshot({ path: path.join(SHOTS, `admin-${s}-dialog-${lang}-${v.name}.png`) });
        }
        if (v.isMobile && lang === "en") {
          await p.goto(`${BASE}/admin?lang=en`);
          await p.click("[data-tv-nav-toggle]");
          await p.screenshot({ path: path.join(SHOTS, `admin-menu-${v.name}.png`) });
        }
        await ctx.close();
      }
    }
  });
}

await context.close();
await finish("browser_admin");
