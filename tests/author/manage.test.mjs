// My documents and my categories in the browser, signed in through the
// seeded session of seed-manage.sql: the list and its filters, a batch
// status change, a move through the dialog, a category made in its dialog.
// With TOLVEX_SHOTS_DIR set it also saves screenshots of both pages
// (desktop and phone, light and dark, English and Chinese).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { launchBrowser, postAnswerOf, screenshotViews, stepRunner, waitForText } from "../browser/lib.mjs";

const BASE = process.env.TOLVEX_BASE_URL;
const SHOTS = process.env.TOLVEX_SHOTS_DIR || "";
const HOST = new URL(BASE).hostname;
const COOKIES = [
  { name: "qm_token", value: "manage-browser-token-0001", domain: HOST, path: "/" },
  { name: "qm_uid", value: "7", domain: HOST, path: "/" },
  { name: "qm_uname", value: "writer", domain: HOST, path: "/" },
];

const browser = await launchBrowser();
const { step, finish } = stepRunner(browser);

async function signedInContext(options = {}) {
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 860 }, ...options });
  await ctx.addCookies(COOKIES);
  return ctx;
}

const context = await signedInContext({ locale: "en-US" });
const page = await context.newPage();
const pageErrors = [];
page.on("pageerror", (e) => pageErrors.push(String(e)));
const titles = () => page.locator(".tv-udocs__table .tv-udocs__name").allTextContents();

await step("the list shows the writer's documents, not the recycled one", async () => {
  await page.goto(`${BASE}/user/documents`);
  assert.deepEqual(await titles(), ["Trip log", "Version 2.0", "Configuration reference with a rather long title that wraps",
                                    "Getting started"]);
  assert.match(await page.locator(".tv-udocs__tab.is-active").textContent(), /All\s+4/);
});

await step("the draft tab and the category filter narrow the list", async () => {
  // The review and rejected tabs show only when they hold documents, so
  // the drafts tab is found by its link.
  await Promise.all([page.waitForURL(/status=draft/), page.click('.tv-udocs__tab[href*="status=draft"]')]);
  assert.deepEqual(await titles(), ["Trip log", "Configuration reference with a rather long title that wraps"]);
  await page.selectOption("select[name=project_id]", "3");
  await Promise.all([page.waitForURL(/project_id=3/), page.click(".tv-udocs__filters button[type=submit]")]);
  assert.deepEqual(await titles(), ["Trip log"]);
});

await step("selecting two drafts and publishing them", async () => {
  await page.goto(`${BASE}/user/documents?status=draft`);
  await page.check("[data-tv-udocs-all]");
  await waitForText(page.locator("[data-tv-udocs-count]"), /Selected: 2/);
  await page.click("[data-tv-udocs-batch=publish]");
  // The notice shows only until the page reloads itself, which a loaded
  // machine can reach first: read the answer, then wait for the reload.
  const reloaded = page.waitForEvent("load");
  const answer = await postAnswerOf(page, () => page.click("#tv-modal [data-tv-modal-ok]"));
  assert.match(answer.message, /Documents updated: 2\./);
  await reloaded;
  assert.match(page.url(), /status=draft/);
  await page.locator(".tv-empty").waitFor({ timeout: 30000 });
});

await step("moving a document through the dialog", async () => {
  await page.goto(`${BASE}/user/documents`);
  await page.locator('tr:has-text("Getting started") [data-tv-udocs-move]').click();
  const dialog = page.locator("#tv-udocs-move");
  await dialog.waitFor({ state: "visible" });
  await dialog.locator('input[value="notes"]').check();
  // The page reloads itself a moment after the answer: wait for that reload
  // before navigating, or the two navigations race.
  const reloaded = page.waitForEvent("load");
  const answer = await postAnswerOf(page, () => dialog.locator('button[value="ok"]').click());
  assert.match(answer.message, /Document moved/);
  await reloaded;
  await page.goto(`${BASE}/user/documents?directory=notes`);
  assert.ok((await titles()).includes("Getting started"));
});

await step("a category made in its dialog, and a refused slug", async () => {
  await page.goto(`${BASE}/user/projects`);
  await page.click("[data-tv-uprojects-new] >> nth=0");
  const dialog = page.locator("#tv-uprojects-dialog");
  await dialog.locator("input[name=name]").fill("Guide");
  await dialog.locator("input[name=slug]").fill("guide");
  await dialog.locator('button[value="ok"]').click();
  await dialog.locator("[data-tv-uprojects-error]").filter({ hasText: "reserved" }).waitFor({ timeout: 30000 });
  await dialog.locator("input[name=name]").fill("Recipes");
  await dialog.locator("input[name=slug]").fill("");
  await dialog.locator('button[value="ok"]').click();
  await page.locator(".tv-uprojects__item", { hasText: "Recipes" }).waitFor({ timeout: 30000 });
  assert.equal(await page.locator(".tv-uprojects__item", { hasText: "Recipes" }).locator(".tv-udocs__path").textContent(),
               "recipes");
});

await step("no script errors", async () => {
  assert.deepEqual(pageErrors, []);
});

if (SHOTS) {
  await step("screenshots", async () => {
    mkdirSync(SHOTS, { recursive: true });
    const views = screenshotViews();
    for (const v of views) {
      for (const lang of ["en", "zh-cn"]) {
        const ctx = await signedInContext({ viewport: v.viewport, colorScheme: v.colorScheme, isMobile: !!v.isMobile,
                                            deviceScaleFactor: v.isMobile ? 2 : 1,
                                            locale: lang === "en" ? "en-US" : "zh-CN" });
        const p = await ctx.newPage();
        for (const [name, target] of [["documents", "/user/documents"], ["projects", "/user/projects"]]) {
          await p.goto(`${BASE}${target}`);
          await p.waitForLoadState("networkidle");
          await p.screenshot({ path: path.join(SHOTS, `${name}-${lang}-${v.name}.png`), fullPage: true });
        }
        await p.goto(`${BASE}/user/documents`);
        await p.locator('tr:has-text("Version") [data-tv-udocs-move]').click();
        await p.locator("#tv-udocs-move").waitFor({ state: "visible" });
        await p.screenshot({ path: path.join(SHOTS, `move-${lang}-${v.name}.png`) });
        await ctx.close();
      }
    }
  });
}

await finish("manage");
