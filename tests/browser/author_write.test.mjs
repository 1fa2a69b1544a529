// The writer's editor in the browser: sign in, write a document with a
// heading, a table and a code block into the writer's category, watch the
// live preview, save with Ctrl+S, publish and open the public page. With
// TOLVEX_SHOTS_DIR set it also saves screenshots of the editor and the draft
// preview (desktop and phone, light and dark, English and Chinese).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { launchBrowser, screenshotViews, SEEDED_WRITER, signInTo, stepRunner } from "./lib.mjs";

const BASE = process.env.TOLVEX_BASE_URL;
const SHOTS = process.env.TOLVEX_SHOTS_DIR || "";
const SOLVER = process.env.TOLVEX_CAPTCHA_SOLVER;
const browser = await launchBrowser();
const { step, finish } = stepRunner(browser);
const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: "en-US" });
const page = await context.newPage();
const pageErrors = [];
page.on("pageerror", (e) => pageErrors.push(String(e)));
// The site has no favicon of its own in a fresh install.
page.on("console", (m) => {
  if (m.type() === "error" && !/\/favicon\.ico$/.test(m.location().url)) pageErrors.push(`${m.text()} ${m.location().url}`);
});
page.on("response", (r) => {
  if (r.status() >= 400 && !/\/favicon\.ico$/.test(r.url())) pageErrors.push(`${r.status()} ${r.url()}`);
});

const MARKDOWN = [
  "# Field guide",
  "",
  "Notes from the first trip.",
  "",
  "| Day | Distance | Elevation | Conditions |",
  "|-----|----------|-----------|------------|",
  "| 1   | 12 km    | 340 m     | Dry, windy afternoon |",
  "",
  "```",
  "route = plan(1 < 2)",
  "arrive(route)",
  "```",
  "",
].join("\n");

const state = () => page.locator("#tv-editor-state");
// The editor takes typed text in on its own input handling: the state is
// waited for, not read at once.
const unsaved = () => page.waitForFunction(() => document.querySelector("#tv-editor-state").dataset.state === "unsaved");

await step("a visitor signs in and lands in the editor", async () => {
  const shown = await signInTo(page, BASE, SOLVER, "/user/document_edit", SEEDED_WRITER);
  assert.equal(shown.pathname, "/login");
  await page.locator(".EasyMDEContainer .CodeMirror").waitFor({ timeout: 30000 });
  assert.equal(await state().getAttribute("data-state"), "new");
});

await step("writing shows an unsaved state and the live preview", async () => {
  await page.fill("#tv-editor-title", "Field guide");
  await page.selectOption("#tv-editor-category", { label: "Field notes" });
  await page.fill("#tv-editor-name", "field-guide");
  await page.locator(".EasyMDEContainer .CodeMirror").click();
  await page.keyboard.insertText(MARKDOWN);
  await unsaved();
  const preview = page.locator("[data-editor-preview]");
  await preview.locator("table td", { hasText: "12 km" }).waitFor({ timeout: 30000 });
  assert.equal(await preview.locator("h1").first().textContent(), "Field guide");
  assert.match(await preview.locator("pre code").textContent(), /route = plan\(1 < 2\)/);
});

let savedEditURL = "";
await step("Ctrl+S saves a draft and the address names the document", async () => {
  await page.keyboard.press("Control+s");
  await page.waitForFunction(() => document.querySelector("#tv-editor-state").dataset.state === "saved");
  await page.waitForURL(/\/user\/document_edit\?id=\d+&project_id=2$/);
  assert.equal(await state().getAttribute("title"), "Draft saved.");
  savedEditURL = page.url();
});

await step("the draft preview page shows the text the browser keeps", async () => {
  const [popup] = await Promise.all([context.waitForEvent("page"), page.click("[data-editor-open-preview]")]);
  await popup.waitForLoadState();
  assert.match(popup.url(), /\/user\/document_preview\?key=tv_doc_preview_[a-z0-9]+$/);
  await popup.locator("[data-preview-body] table").waitFor({ timeout: 30000 });
  assert.equal(await popup.locator("[data-preview-title]").textContent(), "Field guide");
  await popup.close();
});

let publicURL = "";
await step("publishing makes the public page", async () => {
  await page.click("[data-editor-save=publish]");
  await page.waitForFunction(() => document.querySelector("#tv-editor-state").title === "Published." ||
                                   document.querySelector("#tv-editor-state").title === "Document updated.");
  publicURL = `${BASE}/guide/notes/field-guide.md`;
  const reader = await browser.newPage();
  await reader.goto(publicURL);
  assert.match(new URL(reader.url()).pathname, /^\/guide\/[0-9a-z]+\/field-guide$/);
  assert.equal(await reader.locator("h1.tv-doc__title").textContent(), "Field guide");
  await reader.locator("[data-doc-body] table td", { hasText: "12 km" }).waitFor({ timeout: 30000 });
  await reader.close();
});

// Layout faults a phone shows: each returns a list of what is wrong.
const phoneFaults = {
  // A save button whose label runs past its edge.
  saveLabels: () => [...document.querySelectorAll("[data-editor-save]")].flatMap((b) => {
    const label = b.querySelector("span");
    const br = b.getBoundingClientRect(), lr = label.getBoundingClientRect();
    const fits = label.scrollWidth <= label.clientWidth + 1 && lr.left >= br.left - 0.5 && lr.right <= br.right + 0.5;
    return fits ? [] : [`${b.dataset.editorSave}: "${label.textContent}" ${Math.round(lr.width)}px in ${Math.round(br.width)}px`];
  }),
  // A word of a table cell set on more than one line.
  splitWords: (root) => [...document.querySelectorAll(`${root} th, ${root} td`)].flatMap((cell) => {
    const out = [];
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      for (const m of n.data.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(n, m.index);
        range.setEnd(n, m.index + m[0].length);
        const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
        if (tops.size > 1) out.push(m[0]);
      }
    }
    return out;
  }),
  // A code block whose first line starts further in than the next.
  codeIndent: (root) => [...document.querySelectorAll(`${root} pre code`)].flatMap((code) => {
    const text = code.firstChild;
    const nl = text.data.indexOf("\n");
    const left = (at) => {
      const range = document.createRange();
      range.setStart(text, at);
      range.setEnd(text, at + 1);
      return range.getBoundingClientRect().left;
    };
    const first = left(0), second = left(nl + 1);
    return Math.abs(first - second) < 1 ? [] : [`first line at ${first}, next at ${second}`];
  }),
};

await step("on a phone the save labels fit and tables and code read whole", async () => {
  const cookies = (await context.cookies()).filter((c) => c.name !== "lang");
  for (const lang of ["en-US", "zh-CN"]) {
    const ctx = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, locale: lang });
    await ctx.addCookies(cookies);
    const p = await ctx.newPage();
    await p.goto(savedEditURL);
    await p.locator("[data-editor-preview] table").waitFor({ state: "attached", timeout: 30000 });
    assert.deepEqual(await p.evaluate(phoneFaults.saveLabels), [], lang);
    await p.goto(publicURL);
    await p.locator("[data-doc-body] table").waitFor({ timeout: 30000 });
    assert.deepEqual(await p.evaluate(phoneFaults.splitWords, "[data-doc-body]"), [], lang);
    assert.deepEqual(await p.evaluate(phoneFaults.codeIndent, "[data-doc-body]"), [], lang);
    await ctx.close();
  }
});

await step("leaving with unsaved changes asks first", async () => {
  await page.locator(".EasyMDEContainer .CodeMirror").click();
  await page.keyboard.insertText("\nMore.");
  await unsaved();
  let asked = false;
  page.once("dialog", async (d) => { asked = d.type() === "beforeunload"; await d.dismiss(); });
  await page.goto(`${BASE}/`).catch(() => {});
  assert.ok(asked, "a beforeunload prompt");
});

await step("no script errors on the pages", async () => {
  assert.deepEqual(pageErrors, []);
});

if (SHOTS) {
  await step("screenshots", async () => {
    mkdirSync(SHOTS, { recursive: true });
    const cookies = await context.cookies();
    const editURL = page.url();
    const views = screenshotViews(900);
    for (const v of views) {
      for (const lang of ["en", "zh-cn"]) {
        const ctx = await browser.newContext({ viewport: v.viewport, colorScheme: v.colorScheme, isMobile: !!v.isMobile,
                                               deviceScaleFactor: v.isMobile ? 2 : 1,
                                               locale: lang === "en" ? "en-US" : "zh-CN" });
        await ctx.addCookies(cookies.filter((c) => c.name !== "lang"));
        const p = await ctx.newPage();
        await p.goto(`${BASE}/user/document_edit`);
        await p.locator("#tv-editor-title").waitFor();
        await p.screenshot({ path: path.join(SHOTS, `editor-new-${lang}-${v.name}.png`), fullPage: true });
        await p.goto(editURL);
        await p.locator("[data-editor-preview] table").waitFor({ state: "attached", timeout: 30000 });
        await p.screenshot({ path: path.join(SHOTS, `editor-${lang}-${v.name}.png`), fullPage: !v.isMobile });
        if (v.isMobile) {
          await p.click("[data-editor-tab=preview]");
          await p.screenshot({ path: path.join(SHOTS, `editor-${lang}-${v.name}-preview-tab.png`) });
        }
        const [popup] = await Promise.all([ctx.waitForEvent("page"), p.click("[data-editor-open-preview]")]);
        await popup.locator("[data-preview-body] table").waitFor({ timeout: 30000 });
        await popup.screenshot({ path: path.join(SHOTS, `preview-${lang}-${v.name}.png`), fullPage: true });
        await ctx.close();
      }
    }
  });
}

await context.close();
await finish("browser_author_write");
