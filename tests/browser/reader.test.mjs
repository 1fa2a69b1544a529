// The reader's actions in the browser: a search from the header, a hit
// opened, its view counted, liked and favourited by a signed-in reader, a
// report sent, and the favourite found in the user centre. With
// TOLVEX_SHOTS_DIR set it also saves screenshots of the search page, the
// document page's actions, the no-document states and the reports page (desktop and phone, light
// and dark, English and Chinese).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { launchBrowser, stepRunner, waitForText } from "./lib.mjs";

const BASE = process.env.TOLVEX_BASE_URL;
const SHOTS = process.env.TOLVEX_SHOTS_DIR || "";
const browser = await launchBrowser();
const { step, finish } = stepRunner(browser);
const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, locale: "en-US" });
const page = await context.newPage();
const pageErrors = [];
page.on("pageerror", (e) => pageErrors.push(String(e)));

// The seeded reader's session (reader-seed.sql).
const host = new URL(BASE).hostname;
const session = [
  { name: "qm_token", value: "reader-session-token-0001" },
  { name: "qm_uid", value: "10" },
  { name: "qm_uname", value: "reader1" },
].map((c) => ({ ...c, domain: host, path: "/" }));

await step("the header's box searches and lists only visible hits", async () => {
  await page.goto(`${BASE}/guide/ops/backups.md`);
  const box = page.locator("[data-tv-hsearch] input[name=q]");
  await box.fill("  zephyrine ");
  await box.press("Enter");
  await page.waitForURL(/\/search\?q=/);
  const hits = page.locator("[data-tv-search-list] .tv-search__hit");
  await hits.first().waitFor({ timeout: 30000 });
  const titles = (await page.locator(".tv-search__hit-title").allTextContents()).map((t) => t.trim()).sort();
  assert.deepEqual(titles, ["Deploying Zephyrine", "Writing style"]);
  assert.match(await page.locator("[data-tv-search-status]").textContent(), /2 results for “zephyrine”/);
  assert.equal(await page.inputValue("#tv-search-q"), "zephyrine");
});

await step("a search with no hit says so, and the address follows", async () => {
  await page.fill("#tv-search-q", "nosuchwordanywhere");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => /nosuchwordanywhere/.test(document.querySelector("[data-tv-search-status]").textContent));
  assert.equal(await page.locator("[data-tv-search-list] li").count(), 0);
  assert.equal(new URL(page.url()).searchParams.get("q"), "nosuchwordanywhere");
  await page.goBack();
  await page.locator(".tv-search__hit").first().waitFor({ timeout: 30000 });
});

await step("a hit opens its document and the view is counted", async () => {
  await page.locator(".tv-search__hit", { hasText: "Deploying Zephyrine" }).click();
  await page.waitForURL(/\/guide\/ops\/[0-9a-z]+\/deploying$/);
  await waitForText(page.locator("[data-reader-views]"), "1");
  // A reload within five minutes keeps the count: the view's answer, which
  // the page then shows, still counts one.
  const viewed = page.waitForResponse((r) => r.request().method() === "POST" && /\/view$/.test(new URL(r.url()).pathname));
  await page.reload();
  assert.equal((await (await viewed).json()).view_count, 1);
  await waitForText(page.locator("[data-reader-views]"), "1");
});

await step("a reader who is not signed in is offered the sign-in page for a favourite", async () => {
  const here = new URL(page.url());
  await page.click("[data-reader-favorite]");
  const link = page.locator("#tv-modal [data-tv-modal-link]");
  await link.waitFor({ state: "visible" });
  assert.equal((await link.textContent()).trim(), "Sign in");
  assert.equal(await link.getAttribute("href"), "/login?redirect=" + encodeURIComponent(here.pathname + here.search));
  assert.equal(await page.isVisible("#tv-modal [data-tv-modal-ok]"), false, "a plain OK beside the sign-in link");
  await page.click("#tv-modal [data-tv-modal-cancel]");
  await page.locator("#tv-modal").waitFor({ state: "hidden" });
  assert.equal(page.url(), here.href, "cancel stays on the document");
  assert.equal(await page.locator("[data-reader-favorite]").getAttribute("aria-pressed"), "false");
});

await step("a signed-in reader likes and favourites the document", async () => {
  await context.addCookies(session.map((c) => ({ ...c })));
  await page.reload();
  await page.waitForLoadState("networkidle");
  const like = page.locator("[data-reader-like]");
  const fav = page.locator("[data-reader-favorite]");
  assert.equal(await like.getAttribute("aria-pressed"), "false");
  await like.click();
  await page.waitForFunction(() => document.querySelector("[data-reader-like]").getAttribute("aria-pressed") === "true");
  await waitForText(like.locator("[data-reader-count]"), "1");
  await fav.focus();
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector("[data-reader-favorite]").getAttribute("aria-pressed") === "true");
  await waitForText(fav.locator("[data-reader-count]"), "1");
  // The state survives a reload: the like and the favourite each come with
  // an answer of their own.
  await page.reload();
  await page.waitForFunction(() => document.querySelector("[data-reader-favorite]").getAttribute("aria-pressed") === "true");
  await page.waitForFunction(() => document.querySelector("[data-reader-like]").getAttribute("aria-pressed") === "true");
});

await step("a report is sent from the dialog", async () => {
  await page.locator("[data-reader-report]").click();
  const dialog = page.locator("[data-reader-report-dialog]");
  await dialog.waitFor({ state: "visible" });
  await page.locator("[data-reader-report-dialog] [type=submit]").click();
  // The browser asks for a reason first.
  assert.equal(await page.evaluate(() => document.querySelector("#tv-reader-reason").validity.valid), false);
  await page.selectOption("#tv-reader-reason", "copyright");
  await page.fill("#tv-reader-detail", "Copied <b>verbatim</b> from a blog.");
  await page.locator("[data-reader-report-dialog] [type=submit]").click();
  await page.locator("#tv-modal-body", { hasText: "The report has been sent" }).waitFor({ timeout: 30000 });
  await page.locator("[data-tv-modal-ok]").click();
  // A second report while the first is pending is refused in the dialog.
  await page.locator("[data-reader-report]").click();
  await page.selectOption("#tv-reader-reason", "spam");
  await page.locator("[data-reader-report-dialog] [type=submit]").click();
  await page.locator("[data-reader-report-error]", { hasText: "already reported" }).waitFor({ timeout: 30000 });
  await page.keyboard.press("Escape");
});

await step("the favourite is in the user centre", async () => {
  const reply = await page.evaluate(async () => {
    const id = document.querySelector("[data-reader-doc]").getAttribute("data-reader-doc");
    return (await fetch(`/api/documents/${id}/favorite`)).json();
  });
  assert.equal(reply.is_favorited, true);
  await page.goto(`${BASE}/user/favorites`);
  await page.locator("[data-uc-list]", { hasText: "Deploying Zephyrine" }).waitFor({ timeout: 30000 });
});

await step("the reports page lists both ways and dismisses a report", async () => {
  await page.goto(`${BASE}/user/reports`);
  const items = page.locator("[data-rep-list] .tv-rep__item");
  await items.first().waitFor({ timeout: 30000 });
  // Mine: the two seeded reports and the one sent above, newest first.
  assert.equal(await items.count(), 3);
  assert.match(await items.first().textContent(), /Deploying Zephyrine/);
  assert.match(await page.locator("[data-rep-msg]").textContent(), /3 reports/);
  // The keyboard moves to the other tab: reports on the reader's document.
  await page.locator("[data-rep-tab=mine]").focus();
  await page.keyboard.press("ArrowRight");
  await page.waitForFunction(() => document.querySelector("[data-rep-tab=received]").getAttribute("aria-selected") === "true");
  await page.locator("[data-rep-list] .tv-rep__item", { hasText: "Copied from a vendor manual" }).waitFor({ timeout: 30000 });
  assert.equal(await items.count(), 2);
  const pending = page.locator("[data-rep-list] .tv-rep__item", { hasText: "Copied from a vendor manual" });
  await pending.locator("button", { hasText: "Dismiss" }).click();
  await page.fill("[data-rep-note]", "Quoted with permission.");
  await page.locator("[data-rep-dialog-ok]").click();
  await page.locator("[data-rep-msg]", { hasText: "dismissed" }).waitFor({ timeout: 30000 });
  await pending.locator(".tv-rep__badge", { hasText: "Dismissed" }).waitFor({ timeout: 30000 });
  assert.match(await pending.textContent(), /Quoted with permission\./);
  // Filtered to pending, nothing is left on this tab.
  await page.selectOption("[data-rep-status]", "0");
  await page.locator("[data-rep-msg]", { hasText: "No reports here." }).waitFor({ timeout: 30000 });
  // The reader's one handled report: the total reads as one report.
  await page.click("[data-rep-tab=mine]");
  await page.selectOption("[data-rep-status]", "1");
  await page.waitForFunction(() => document.querySelector("[data-rep-msg]").textContent.trim() === "1 report");
});

await step("a directory without a start page shows its tree and opens its first document", async () => {
  await page.goto(`${BASE}/guide`);
  await page.locator("[data-doc-tree]").waitFor({ timeout: 30000 });
  // The directory's name over its tree; its folders, closed, open on demand.
  assert.equal((await page.locator(".tv-doc__tree-title").textContent()).trim(), "User Guide");
  const folders = (await page.locator("[data-doc-tree] .tv-tree summary").allTextContents()).map((t) => t.trim());
  assert.deepEqual(folders, ["ops", "writing"]);
  await page.locator("[data-doc-tree] summary", { hasText: "ops" }).click();
  await page.locator("[data-doc-tree] a", { hasText: "Deploying Zephyrine" }).waitFor();
  const titles = (await page.locator("[data-doc-tree] details[data-tree-path=ops] a").allTextContents()).map((t) => t.trim());
  assert.deepEqual(titles, ["Backing up the database", "Deploying Zephyrine"]);
  // The first document is named in its folder.
  assert.match((await page.locator(".tv-empty__next").textContent()).replace(/\s+/g, " "), /ops \/ Backing up the database/);
  await Promise.all([page.waitForURL(/\/guide\/ops\/[0-9a-z]+\/backups$/), page.click("[data-doc-first]")]);
  await page.locator(".tv-doc__title").waitFor();
  assert.equal((await page.locator(".tv-doc__title").textContent()).trim(), "Backing up the database");
});

await step("a folder that holds documents offers its first one, not \"nothing to read\"", async () => {
  await page.goto(`${BASE}/guide/ops`);
  await page.locator("[data-doc-empty]").waitFor();
  const card = (await page.locator("[data-doc-empty]").textContent()).replace(/\s+/g, " ");
  assert.doesNotMatch(card, /Nothing to read/);
  assert.equal((await page.locator("[data-doc-empty] h1").textContent()).trim(), "ops");
  assert.match(card, /This folder has no start page\./);
  // The folder's address opens it in the tree.
  assert.equal(await page.locator("[data-doc-tree] details[open] > summary[title=ops]").count(), 1);
  assert.equal(await page.locator("[data-doc-tree] a[href*='/guide/ops/']").count(), 2);
  assert.equal(await page.locator("[data-doc-empty] [data-doc-first]").count(), 1);
});

await step("a directory without documents says so and offers no button", async () => {
  await page.goto(`${BASE}/empty`);
  await page.locator("[data-doc-empty]").waitFor();
  assert.match(await page.locator("[data-doc-empty]").textContent(), /This directory has no documents yet\./);
  assert.equal(await page.locator("[data-doc-empty] a").count(), 0);
});

await step("one hit reads as one result", async () => {
  await page.goto(`${BASE}/search?q=nightly`);
  await page.waitForFunction(() => /1 result for “nightly”/.test(document.querySelector("[data-tv-search-status]").textContent));
  assert.equal(await page.locator(".tv-search__hit").count(), 1);
});

await step("no script errors on the pages", async () => {
  assert.deepEqual(pageErrors, []);
});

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
      for (const lang of ["en", "zh-cn"]) {
        const ctx = await browser.newContext({ viewport: v.viewport, colorScheme: v.colorScheme, isMobile: !!v.isMobile,
                                               deviceScaleFactor: v.isMobile ? 2 : 1,
                                               locale: lang === "en" ? "en-US" : "zh-CN" });
        await ctx.addCookies(session.map((c) => ({ ...c })));
        const p = await ctx.newPage();
        await p.goto(`${BASE}/search?q=zephyrine`);
        await p.locator(".tv-search__hit").first().waitFor({ timeout: 30000 });
        await p.screenshot({ path: path.join(SHOTS, `search-${lang}-${v.name}.png`), fullPage: true });
        await p.goto(`${BASE}/guide/ops/deploying.md`);
        await p.waitForLoadState("networkidle");
        await p.screenshot({ path: path.join(SHOTS, `doc-actions-${lang}-${v.name}.png`), fullPage: true });
        for (const dir of ["guide", "guide/ops", "empty"]) {
          await p.goto(`${BASE}/${dir}`);
          await p.locator("[data-doc-empty]").waitFor();
          await p.screenshot({ path: path.join(SHOTS, `landing-${dir.replace("/", "-")}-${lang}-${v.name}.png`), fullPage: true });
        }
        const reports = await p.goto(`${BASE}/user/reports`);
        if (reports.status() === 200) {
          await p.waitForLoadState("networkidle");
          await p.screenshot({ path: path.join(SHOTS, `reports-${lang}-${v.name}.png`), fullPage: true });
        }
        await ctx.close();
        // A visitor's favourite: the dialog that offers the sign-in page.
        const anon = await browser.newContext({ viewport: v.viewport, colorScheme: v.colorScheme, isMobile: !!v.isMobile,
                                                deviceScaleFactor: v.isMobile ? 2 : 1,
                                                locale: lang === "en" ? "en-US" : "zh-CN" });
        const a = await anon.newPage();
        await a.goto(`${BASE}/guide/ops/deploying.md`);
        await a.click("[data-reader-favorite]");
        await a.locator("#tv-modal [data-tv-modal-link]").waitFor({ state: "visible" });
        await a.screenshot({ path: path.join(SHOTS, `favorite-sign-in-${lang}-${v.name}.png`) });
        await anon.close();
      }
    }
  });
}

await context.close();
await finish("browser_reader");
