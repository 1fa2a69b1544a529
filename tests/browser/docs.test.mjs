// The public document page in the browser: a seeded document opened by its
// path, the table of contents anchors, the tree and the next link. With
// TOLVEX_SHOTS_DIR set it also saves screenshots (desktop and phone, light
// and dark, English and Chinese).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { launchBrowser, screenshotViews, stepRunner } from "./lib.mjs";

const BASE = process.env.TOLVEX_BASE_URL;
const SHOTS = process.env.TOLVEX_SHOTS_DIR || "";
const browser = await launchBrowser();
const { step, finish } = stepRunner(browser);
const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
const page = await context.newPage();
const pageErrors = [];
page.on("pageerror", (e) => pageErrors.push(String(e)));

await step("a path with .md lands on the canonical address", async () => {
  await page.goto(`${BASE}/guide/start/01-getting-started.md`);
  assert.match(new URL(page.url()).pathname, /^\/guide\/start\/[0-9a-z]+\/01-getting-started$/);
  assert.equal(await page.locator("h1.tv-doc__title").textContent(), "Getting started");
});

await step("the table of contents points at the headings", async () => {
  const links = page.locator("[data-doc-toc-list] a");
  await links.first().waitFor({ timeout: 30000 });
  const hrefs = await links.evaluateAll((as) => as.map((a) => a.getAttribute("href")));
  assert.ok(hrefs.length >= 3, `toc links: ${hrefs}`);
  for (const href of hrefs) {
    const id = decodeURIComponent(href.slice(1));
    assert.equal(await page.locator(`[data-doc-body] [id="${id}"]`).count(), 1, href);
  }
  await links.nth(1).click();
  assert.equal(new URL(page.url()).hash, hrefs[1]);
});

await step("a heading written in Chinese gets an anchor and a contents entry", async () => {
  const p = await context.newPage();
  await p.goto(`${BASE}/guide/zh-intro.md`);
  const link = p.locator("[data-doc-toc-list] a");
  await link.first().waitFor({ timeout: 30000 });
  assert.equal(await link.first().textContent(), "安装");
  const id = decodeURIComponent((await link.first().getAttribute("href")).slice(1));
  assert.equal(await p.locator(`[data-doc-body] h2[id="${id}"]`).textContent(), "安装");
  await p.close();
});

await step("the tree marks the current document and opens another", async () => {
  const current = page.locator("[data-doc-tree] a[aria-current=page]");
  assert.equal(await current.textContent(), "Getting started");
  await page.locator("[data-doc-tree] summary", { hasText: "writing" }).click();
  await page.locator("[data-doc-tree] a", { hasText: "Writing documents" }).click();
  await page.waitForURL(/01-writing$/);
  assert.equal(await page.locator("h1.tv-doc__title").textContent(), "Writing documents");
});

await step("the next link follows the tree order", async () => {
  await page.goto(`${BASE}/guide/start/01-getting-started.md`);
  await page.locator("[data-doc-next]").click();
  await page.waitForURL(/02-configuration$/);
  assert.equal(await page.locator("h1.tv-doc__title").textContent(), "Configuration");
  // The keyboard reaches the previous link.
  await page.locator("[data-doc-prev]").focus();
  await page.keyboard.press("Enter");
  await page.waitForURL(/01-getting-started$/);
});

await step("no script errors on the pages", async () => {
  assert.deepEqual(pageErrors, []);
});

if (SHOTS) {
  await step("screenshots", async () => {
    mkdirSync(SHOTS, { recursive: true });
    const views = screenshotViews();
    for (const v of views) {
      for (const lang of ["en", "zh-cn"]) {
        const ctx = await browser.newContext({ viewport: v.viewport, colorScheme: v.colorScheme, isMobile: !!v.isMobile,
                                               deviceScaleFactor: v.isMobile ? 2 : 1,
                                               locale: lang === "en" ? "en-US" : "zh-CN" });
        const p = await ctx.newPage();
        const doc = lang === "en" ? "start/01-getting-started.md" : "zh-intro.md";
        await p.goto(`${BASE}/guide/${doc}`);
        await p.waitForLoadState("networkidle");
        await p.screenshot({ path: path.join(SHOTS, `doc-${lang}-${v.name}.png`), fullPage: true });
        await ctx.close();
      }
    }
  });
}

await context.close();
await finish("browser_docs");
