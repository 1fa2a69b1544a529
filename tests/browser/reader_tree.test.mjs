// The reader's tree and table of contents in the browser: a page deep in a
// folder of 600 pages has its own entry in view in the side column, a long
// folder name is cut with an ellipsis and given whole on hover, a closed
// folder and the rest of a long folder load on demand, and on a phone the
// table of contents comes folded after the title. With TOLVEX_SHOTS_DIR set
// it also saves screenshots (desktop and phone, light and dark, English and
// Chinese).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { launchBrowser, screenshotViews, stepRunner } from "./lib.mjs";

const BASE = process.env.TOLVEX_BASE_URL;
const SHOTS = process.env.TOLVEX_SHOTS_DIR || "";
const browser = await launchBrowser();
const { step, finish } = stepRunner(browser);
const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, locale: "en-US" });
const page = await context.newPage();
const pageErrors = [];
page.on("pageerror", (e) => pageErrors.push(String(e)));
const LONG = "operations-and-maintenance-handbook-for-the-production-cluster";

// Whether the element's box lies inside the side column's visible part.
async function inTreeView(p, selector) {
  return p.evaluate((sel) => {
    const nav = document.querySelector("[data-doc-tree]");
    const el = nav.querySelector(sel);
    if (!el) return false;
    const a = nav.getBoundingClientRect(), b = el.getBoundingClientRect();
    return b.top >= a.top && b.bottom <= a.bottom && b.height > 0;
  }, selector);
}

await step("a page deep in a long folder has its entry in view in the side column", async () => {
  await page.goto(`${BASE}/guide/big/p0400`);
  await page.waitForURL(/\/guide\/big\/[0-9a-z]+\/p0400$/);
  await page.waitForLoadState("networkidle");
  const current = page.locator("[data-doc-tree] a[aria-current=page]");
  assert.equal(await current.count(), 1);
  assert.equal((await current.textContent()).trim(), "Big page 0400");
  assert.ok(await inTreeView(page, "a[aria-current=page]"), "the current entry is visible");
  assert.ok(await page.evaluate(() => document.querySelector("[data-doc-tree]").scrollTop > 0), "the column scrolled");
  // The page carries a window of the folder, not its 600 entries.
  const carried = await page.locator("[data-doc-tree] a[href*='/guide/big/']").count();
  assert.ok(carried > 50 && carried < 200, `${carried} entries of the big folder`);
});

await step("the rest of the long folder loads on demand, in order", async () => {
  const more = page.locator("[data-doc-tree] [data-tree-more]:not([data-earlier])");
  const before = await page.locator("[data-doc-tree] a[href*='/guide/big/']").count();
  const left = Number(await more.getAttribute("data-count"));
  await more.click();
  await page.waitForFunction((n) => document.querySelectorAll("[data-doc-tree] a[href*='/guide/big/']").length > n, before);
  const titles = await page.locator("[data-doc-tree] a[href*='/guide/big/']").allTextContents();
  assert.equal(titles.length, before + Math.min(200, left));
  const sorted = [...titles].sort();
  assert.deepEqual(titles, sorted, "entries stay in the folder's order");
  // The earlier part goes before the window.
  await page.locator("[data-doc-tree] [data-tree-more][data-earlier]").click();
  await page.waitForFunction((n) => document.querySelectorAll("[data-doc-tree] a[href*='/guide/big/']").length > n, titles.length);
  const all = await page.locator("[data-doc-tree] a[href*='/guide/big/']").allTextContents();
  assert.deepEqual(all, [...all].sort());
  assert.equal(new Set(all).size, all.length, "no entry twice");
});

await step("a closed folder loads its entries when opened", async () => {
  const folder = page.locator("[data-doc-tree] details[data-tree-path=other]");
  assert.equal(await folder.locator("a[href*='/guide/other/']").count(), 0);
  await folder.locator("summary").click();
  await folder.locator("a[href*='/guide/other/']").first().waitFor();
  assert.equal(await folder.locator("a[href*='/guide/other/']").count(), 30);
  assert.equal(await folder.locator("[data-tree-fallback]").count(), 0);
});

await step("a long folder name is cut with an ellipsis and given whole on hover", async () => {
  const summary = page.locator(`[data-doc-tree] summary[title="${LONG}"]`);
  assert.equal(await summary.count(), 1);
  const cut = await summary.locator(".tv-tree__name").evaluate((el) => ({
    overflow: getComputedStyle(el).textOverflow, cut: el.scrollWidth > el.clientWidth, text: el.textContent,
  }));
  assert.equal(cut.overflow, "ellipsis");
  assert.ok(cut.cut, "the name is wider than the column");
  assert.equal(cut.text, LONG);
});

await step("a folder's address opens that folder in the tree", async () => {
  await page.goto(`${BASE}/guide/other`);
  await page.locator("[data-doc-empty]").waitFor();
  const open = page.locator("[data-doc-tree] details[open] > summary[title=other]");
  assert.equal(await open.count(), 1);
  assert.equal(await page.locator("[data-doc-tree] a[href*='/guide/other/']").count(), 30);
  assert.equal((await page.locator(".tv-doc__tree-title").textContent()).trim(), "User Guide");
});

await step("on a phone the document comes first and its contents follow the title, folded", async () => {
  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, locale: "en-US" });
  const p = await phone.newPage();
  p.on("pageerror", (e) => pageErrors.push(String(e)));
  await p.goto(`${BASE}/guide/reference.md`);
  await p.waitForLoadState("networkidle");
  const box = await p.evaluate(() => {
    const title = document.querySelector(".tv-doc__title").getBoundingClientRect();
    const toc = document.querySelector("[data-doc-toc]");
    const body = document.querySelector("[data-doc-body]").getBoundingClientRect();
    return { titleBottom: title.bottom, tocTop: toc.getBoundingClientRect().top, tocHeight: toc.getBoundingClientRect().height,
             folded: !toc.querySelector("details").open, entries: toc.querySelectorAll("li").length, bodyTop: body.top };
  });
  assert.equal(box.entries, 40);
  assert.ok(box.tocTop >= box.titleBottom, `contents at ${box.tocTop}, title ends at ${box.titleBottom}`);
  assert.ok(box.folded, "the contents start folded");
  assert.ok(box.bodyTop < 844, `the text starts at ${box.bodyTop}, within the first screen`);
  // Unfolded, it lists the headings.
  await p.locator("[data-doc-toc] summary").click();
  await p.locator("[data-doc-toc] a[href='#command-40']").waitFor();
  await phone.close();
});

await step("no script errors on the pages", async () => {
  assert.deepEqual(pageErrors, []);
});

if (SHOTS) {
  await step("screenshots", async () => {
    mkdirSync(SHOTS, { recursive: true });
    for (const v of screenshotViews()) {
      for (const lang of ["en", "zh-cn"]) {
        const ctx = await browser.newContext({ viewport: v.viewport, colorScheme: v.colorScheme, isMobile: !!v.isMobile,
                                               deviceScaleFactor: v.isMobile ? 2 : 1,
                                               locale: lang === "en" ? "en-US" : "zh-CN" });
        const p = await ctx.newPage();
        await p.goto(`${BASE}/guide/big/p0400`);
        await p.waitForLoadState("networkidle");
        await p.screenshot({ path: path.join(SHOTS, `tree-big-${lang}-${v.name}.png`) });
        await p.goto(`${BASE}/guide/reference.md`);
        await p.waitForLoadState("networkidle");
        await p.screenshot({ path: path.join(SHOTS, `toc-${lang}-${v.name}.png`) });
        await p.goto(`${BASE}/guide`);
        await p.locator("[data-doc-empty]").waitFor();
        await p.screenshot({ path: path.join(SHOTS, `landing-${lang}-${v.name}.png`) });
        await ctx.close();
      }
    }
  });
}

await context.close();
await finish("browser_reader_tree");
