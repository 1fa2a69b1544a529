// Signs in as the configured administrator, then works the site pages
// editor (a custom page, the privacy notices), the announcements editor and
// the comment and share switches, and sees the results on the public pages.
// With TOLVEX_SHOTS_DIR set it also saves screenshots of these console
// screens and of the public pages on desktop and phone widths, light and
// dark, in English and Chinese.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { launchBrowser, screenshotViews, signInToConsole, stepRunner, waitForText } from "./lib.mjs";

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
  const url = await signInToConsole(page, BASE, SOLVER, "/admin/site-pages");
  assert.equal(url.pathname, "/login");
  assert.equal(url.searchParams.get("redirect"), "/admin/site-pages");
  const names = (await context.cookies(BASE + "/admin")).map((c) => c.name);
  assert.ok(names.includes("qm_admin_token"), `no admin cookie: ${names}`);
});

await step("creates a custom page and edits its text", async () => {
  await page.goto(`${BASE}/admin/site-pages?content_lang=en`);
  await page.fill("#sp-stem", " Field-Notes ");
  await page.fill("#sp-label", "Field notes");
  await Promise.all([page.waitForURL(/custom_created=1/), page.click("#sp-stem >> xpath=ancestor::form//button[@type='submit']")]);
  assert.equal(new URL(page.url()).searchParams.get("page"), "field-notes");
  assert.match(await page.locator(".tv-alert--success").textContent(), /Custom page created/);
  await page.fill("#sp-title", "Field notes");
  await page.fill("#sp-body", "<p>Notes from the field, with <strong>tips</strong> for every trip.</p><h2>Packing</h2><p>Bring water.</p>");
  await Promise.all([page.waitForURL(/saved=1/), page.click("#sp-body >> xpath=ancestor::form//button[@type='submit']")]);
  await page.goto(`${BASE}/field-notes?lang=en`);
  assert.equal((await page.locator("h1").textContent()).trim(), "Field notes");
  assert.equal(await page.locator(".tv-footer a[href='/field-notes']").count(), 1);
});

await step("a refused body shows its reason", async () => {
  await page.goto(`${BASE}/admin/site-pages?page=help&content_lang=en`);
  await page.fill("#sp-body", "<p>x</p><script>alert(1)</script>");
  await Promise.all([page.waitForEvent("load"), page.click("#sp-body >> xpath=ancestor::form//button[@type='submit']")]);
  assert.match(await page.locator(".tv-alert--danger").textContent(), /forbidden HTML tags/);
});

await step("switches the privacy notices on", async () => {
  await page.goto(`${BASE}/admin/site-pages?page=privacy&content_lang=en`);
  await page.check("input[name=compliance_enabled]");
  await Promise.all([page.waitForURL(/compliance_saved=1/), page.click("#cp-gdpr-link >> xpath=ancestor::form//button[@type='submit']")]);
  await page.goto(`${BASE}/privacy?lang=en`);
  assert.equal(await page.locator("section#data-rights h2").count(), 1);
  assert.equal(await page.locator(".tv-footer a[href='/privacy#ccpa']").count(), 1);
});

await step("writes announcements and edits one", async () => {
  const items = [
    { title: "Maintenance on Sunday", body: "<p>The site will be read-only from 02:00 to 04:00.</p>", nav: true },
    { title: "New directory: Field guides", body: "<p>Find every field guide in one place.</p>", nav: false },
  ];
  for (const it of items) {
    await page.goto(`${BASE}/admin/announcements`);
    await page.fill("#an-title", it.title);
    await page.fill("#an-body", it.body);
    if (it.nav) { await page.check("[data-an=show_in_nav]"); await page.fill("#an-color", "#c2410c"); }
    await Promise.all([page.waitForURL(/ok=created/), page.click("[data-an-form] button[type=submit]")]);
  }
  await page.locator("[data-an-edit]").last().click();
  assert.equal(await page.inputValue("#an-title"), "Maintenance on Sunday");
  assert.ok(await page.locator("[data-an=show_in_nav]").isChecked());
  await page.goto(`${BASE}/?lang=en`);
  assert.equal((await page.locator(".tv-nav__link--notice").textContent()).trim(), "Maintenance on Sunday");
  await page.goto(`${BASE}/announcements?lang=en`);
  assert.equal(await page.locator(".tv-announce-item").count(), 2);
  await page.locator(".tv-announce-item a").first().click();
  await page.waitForSelector(".tv-sitepage__meta time");
});

await step("saves the comment switches and the share bar", async () => {
  await page.goto(`${BASE}/admin/feature-config`);
  await page.locator("[data-switch=enable_comment_audit]").check({ force: true });
  await page.click("[data-feature-config] [data-save]");
  let status = page.locator("[data-feature-config] [data-tv-status]");
  await status.filter({ hasText: /./ }).waitFor({ timeout: 30000 });
  assert.ok(await status.evaluate((el) => el.classList.contains("is-ok")), await status.textContent());
  await page.goto(`${BASE}/admin/share-config`);
  await page.uncheck("[data-platform=weibo]");
  await waitForText(page.locator("[data-share-count]"), "19 / 20");
  await page.click("[data-share-config] [data-save]");
  status = page.locator("[data-share-config] [data-tv-status]");
  await status.filter({ hasText: /./ }).waitFor({ timeout: 30000 });
  assert.ok(await status.evaluate((el) => el.classList.contains("is-ok")), await status.textContent());
  await page.reload();
  assert.equal(await page.locator("[data-platform=weibo]").isChecked(), false);
});

await step("no script errors on the pages", async () => {
  assert.deepEqual(pageErrors, []);
});

if (SHOTS) {
  await step("screenshots", async () => {
    mkdirSync(SHOTS, { recursive: true });
    const state = await context.storageState();
    const views = screenshotViews();
    const screens = [
      ["admin-site-pages", "/admin/site-pages?page=field-notes&content_lang=en&lang=LANG"],
      ["admin-announcements", "/admin/announcements?lang=LANG"],
      ["admin-feature-config", "/admin/feature-config?lang=LANG"],
      ["admin-share-config", "/admin/share-config?lang=LANG"],
      ["public-terms", "/terms?lang=LANG"],
      ["public-privacy", "/privacy?lang=LANG"],
      ["public-custom", "/field-notes?lang=LANG"],
      ["public-announcements", "/announcements?lang=LANG"],
      ["public-announcement", "/announcements?id=ID&lang=LANG"],
    ];
    await page.goto(`${BASE}/announcements`);
    const href = await page.locator(".tv-announce-item a").first().getAttribute("href");
    const id = new URL(href, BASE).searchParams.get("id");
    for (const v of views) {
      for (const lang of ["en", "zh-cn"]) {
        const ctx = await browser.newContext({ viewport: v.viewport, colorScheme: v.colorScheme, isMobile: !!v.isMobile,
                                               deviceScaleFactor: v.isMobile ? 2 : 1, storageState: state });
        const p = await ctx.newPage();
        for (const [name, url] of screens) {
          await p.goto(BASE + url.replace("LANG", lang).replace("ID", id));
          await p.waitForLoadState("networkidle");
          await p.screenshot({ path: path.join(SHOTS, `${name}-${lang}-${v.name}.png`), fullPage: true });
        }
        await ctx.close();
      }
    }
  });
}

await context.close();
await finish("browser_site_pages");
