// The console's document screens in the browser: with content review on,
// a document an author submitted is approved in the review queue and then
// opens on the public site; the editor saves a change, a deletion lands in
// the recycle bin and is restored, and a report is handled. With
// TOLVEX_SHOTS_DIR set it also saves screenshots of every screen (desktop
// and phone, light and dark, English and Chinese).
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
// A visitor without any session.
const visitor = await browser.newContext();
const reader = await visitor.newPage();

// Accepts the confirmation, waits for the answer's notice and closes it,
// which reloads the page.
async function confirmThenAcknowledge(notice) {
  await page.click("#tv-modal [data-tv-modal-ok]");
  await page.locator("#tv-modal[open] #tv-modal-body", { hasText: notice }).waitFor({ timeout: 30000 });
  await Promise.all([page.waitForEvent("load"), page.click("#tv-modal [data-tv-modal-ok]")]);
}

async function publicTitle() {
  const res = await reader.goto(`${BASE}/guide/howto/field-notes.md`);
  if (res.status() !== 200) return "";
  const h1 = reader.locator("h1.tv-doc__title");
  return (await h1.count()) ? (await h1.textContent()).trim() : "";
}

await step("the submitted document waits in the queue and is not public", async () => {
  await signInToConsole(page, BASE, SOLVER, "/admin/audit");
  const row = page.locator("tr", { hasText: "Field notes" });
  assert.equal(await row.count(), 1);
  assert.match(await row.textContent(), /writer/);
  assert.equal(await publicTitle(), "");
});

await step("the administrator approves it on its detail page", async () => {
  await page.locator("a", { hasText: "Field notes" }).click();
  await page.waitForURL(/\/admin\/audit-detail\?id=3$/);
  assert.match(await page.locator(".tv-docs-source").textContent(), /What we learnt outside/);
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, "admin-audit-detail-pending-en-desktop-light.png"), fullPage: true });
  }
  await Promise.all([page.waitForURL((u) => u.pathname === "/admin/audit"),
                     page.locator(".tv-docs-decide button.tv-btn--primary").click()]);
  assert.match(await page.locator(".tv-alert--success").textContent(), /approved/);
  assert.equal(await page.locator("tr", { hasText: "Field notes" }).count(), 0);
});

await step("the approved document opens on the public site", async () => {
  assert.equal(await publicTitle(), "Field notes");
});

await step("the editor saves a new title", async () => {
  await page.goto(`${BASE}/admin/documents`);
  await page.locator('[data-doc-edit="2"]').click();
  await page.waitForSelector("#tv-doc-dialog[open]");
  assert.equal(await page.inputValue("#df-directory"), "guide/start");
  await page.fill("#df-title", "Configuration");
  await Promise.all([page.waitForEvent("load"), page.click("[data-doc-form] [type=submit]")]);
  assert.equal(await page.locator("tr", { hasText: "guide/start/configuration" }).count(), 1);
});

await step("the editor saves a document over 1 MiB and shows the server's words for one over the limit", async () => {
  await page.locator('[data-doc-edit="2"]').click();
  await page.waitForSelector("#tv-doc-dialog[open]");
  const big = "# Configuration\n\n" + "All the settings, one by one. ".repeat(80000);
  await page.locator("[data-doc-form] [name=content]").evaluate((el, v) => { el.value = v; }, big);
  await Promise.all([page.waitForEvent("load"), page.click("[data-doc-form] [type=submit]")]);
  const saved = await page.evaluate(async () => (await (await fetch("/admin/document-get?id=2")).json()).data.content.length);
  assert.equal(saved, big.length);

  await page.locator('[data-doc-edit="2"]').click();
  await page.waitForSelector("#tv-doc-dialog[open]");
  // The server refuses a body past the limit as soon as the headers announce
  // it, so how much of a real one the browser sends first is up to the
  // machine's load; its reply is played here instead, as the server words it.
  const message = "The request is too large: the limit is 16 MB.";
  const refuse = (route) =>
    route.fulfill({ status: 413, contentType: "application/json", body: JSON.stringify({ success: false, message }) });
  await page.route("**/admin/document-save", refuse);
  try {
    await page.click("[data-doc-form] [type=submit]");
    const status = page.locator("[data-doc-form] [data-tv-status]", { hasText: "limit" });
    await status.waitFor();
    assert.equal((await status.textContent()).trim(), message);
  } finally {
    await page.unroute("**/admin/document-save", refuse);
  }
  await page.keyboard.press("Escape");
  await page.locator("#tv-doc-dialog").waitFor({ state: "hidden" });
});

await step("a deleted document is restored from the recycle bin", async () => {
  await page.locator('[data-doc-row="1"] [data-doc-check]').check();
  assert.match(await page.locator("[data-docs-selected]").textContent(), /1/);
  await page.click("[data-docs-batch-delete]");
  await confirmThenAcknowledge(/Moved to the recycle bin/);
  await page.goto(`${BASE}/admin/document-recycle`);
  assert.equal(await page.locator("[data-doc-row]").count(), 2);
  await page.locator('[data-recycle-one="restore"][data-id="1"]').click();
  await confirmThenAcknowledge(/Restored as a draft/);
  assert.equal(await page.locator('[data-doc-row="1"]').count(), 0);
  await page.goto(`${BASE}/admin/documents?status=0`);
  assert.equal(await page.locator('[data-doc-row="1"]').count(), 1, "back as a draft");
});

await step("a report is handled with a note", async () => {
  await page.goto(`${BASE}/admin/reports`);
  await page.locator("[data-doc-check]").first().check();
  await page.fill("#tv-reports-note", "Command updated.");
  await Promise.all([page.waitForURL((u) => u.pathname === "/admin/reports"), page.click('button[value="handle"]')]);
  assert.match(await page.locator(".tv-alert--success").textContent(), /1 report updated/);
  await page.goto(`${BASE}/admin/reports?status=1`);
  assert.match(await page.locator("tbody").textContent(), /Command updated\./);
});

await step("no script errors on the pages", async () => {
  assert.deepEqual(pageErrors, []);
});

if (SHOTS) {
  await step("screenshots", async () => {
    mkdirSync(SHOTS, { recursive: true });
    const state = await context.storageState();
    const views = screenshotViews();
    const screens = [["documents", "documents"], ["document-recycle", "recycle"], ["audit?status=-1", "audit"],
                     ["audit-detail?id=3", "audit-detail"], ["reports?status=-1", "reports"], ["groups", "groups"]];
    for (const v of views) {
      for (const lang of ["en", "zh-cn"]) {
        const ctx = await browser.newContext({ viewport: v.viewport, colorScheme: v.colorScheme, isMobile: !!v.isMobile,
                                               deviceScaleFactor: v.isMobile ? 2 : 1, storageState: state });
        const p = await ctx.newPage();
        for (const [s, name] of screens) {
          await p.goto(`${BASE}/admin/${s}${s.includes("?") ? "&" : "?"}lang=${lang}`);
          await p.waitForLoadState("networkidle");
          await p.screenshot({ path: path.join(SHOTS, `admin-${name}-${lang}-${v.name}.png`), fullPage: true });
        }
        await p.goto(`${BASE}/admin/documents?lang=${lang}`);
        await p.locator("[data-doc-edit]").first().click();
        await p.waitForSelector("dialog[open]");
        await p.screenshot({ path: path.join(SHOTS, `admin-documents-dialog-${lang}-${v.name}.png`) });
        // The administrator's overview: where to begin, the category made.
        await p.goto(`${BASE}/user?lang=${lang}`);
        await p.waitForLoadState("networkidle");
        await p.screenshot({ path: path.join(SHOTS, `user-overview-admin-${lang}-${v.name}.png`), fullPage: true });
        await ctx.close();
      }
    }
  });
}

await visitor.close();
await context.close();
await finish("browser_admin_docs");
