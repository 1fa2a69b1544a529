// The readers' and writers' pages in every view: axe-core finds no critical
// or serious fault on them (desktop and phone, light and dark, English and
// Chinese), and none moves by a layout shift of 0.1 or more while its
// scripts, icon font and late lists arrive after the first paint, with
// classic scrollbars shown. Then a rejection's reason in the writer's list,
// and the editor with the keyboard alone: in, writing, out and to the
// toolbar. With TOLVEX_SHOTS_DIR set it also saves a screenshot of every
// page and view.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { launchBrowser, stepRunner } from "./lib.mjs";

const BASE = process.env.TOLVEX_BASE_URL;
const SHOTS = process.env.TOLVEX_SHOTS_DIR || "";
// TOLVEX_PAGES (names, comma-separated) checks only those pages.
const ONLY = process.env.TOLVEX_PAGES ? process.env.TOLVEX_PAGES.split(",") : null;
const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const browser = await launchBrowser({ scrollbars: true });
const { step, finish } = stepRunner(browser);
const host = new URL(BASE).hostname;
const pageErrors = [];

// The sessions of pages_check.sql; the console has cookies of its own.
const SESSIONS = {
  visitor: [],
  writer: [
    { name: "qm_token", value: "check-writer-session-0001" },
    { name: "qm_uid", value: "2" },
    { name: "qm_uname", value: "writer" },
  ],
  admin: [
    { name: "qm_token", value: "check-admin-session-0001" },
    { name: "qm_uid", value: "1" },
    { name: "qm_uname", value: "siteadmin" },
    { name: "qm_admin_token", value: "check-admin-session-0001", path: "/admin" },
    { name: "qm_admin_uid", value: "1", path: "/admin" },
  ],
};

// Each page with the one it is read as and an element that shows it is
// the page meant (not a sign-in page or an error in its place).
const PAGES = [
  { name: "home", url: "/", who: "visitor", shows: ".tv-header" },
  { name: "landing", url: "/guide", who: "visitor", shows: "[data-doc-tree]" },
  { name: "folder", url: "/guide/errors", who: "visitor", shows: "[data-doc-tree] details[open]" },
  { name: "document", url: "/guide/start/01-console-tour", who: "visitor", shows: ".tv-prose img" },
  { name: "search", url: "/search?q=fieldwork", who: "visitor", shows: ".tv-search__hit" },
  { name: "sign-in", url: "/login", who: "visitor", shows: "#tv-auth-username" },
  { name: "my-documents", url: "/user/documents", who: "writer", shows: ".tv-usermenu__btn" },
  { name: "favourites", url: "/user/favorites", who: "writer", shows: "[data-uc-list] li" },
  { name: "reports", url: "/user/reports", who: "writer", shows: "[data-rep-list] .tv-rep__item" },
  { name: "editor", url: "/user/document_edit", who: "writer", shows: "#tv-editor" },
  { name: "console", url: "/admin", who: "admin", shows: ".tv-side" },
];

const VIEWS = [
  { name: "desktop", viewport: { width: 1280, height: 860 } },
  { name: "phone", viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true },
];

// Recorded from the document's start: the sum of its layout shifts and
// whether it has painted. The test gives no input, so every shift counts,
// also those Chromium's phone emulation marks as following input.
function watchShifts() {
  window.__tvShift = 0;
  window.__tvShifts = [];
  window.__tvPainted = false;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      window.__tvShift += e.value;
      window.__tvShifts.push({
        value: e.value,
        nodes: (e.sources || []).map((s) => (s.node && s.node.nodeType === 1
          ? s.node.tagName.toLowerCase() + (s.node.className ? "." + String(s.node.className).trim().split(/\s+/).join(".") : "")
          : String(s.node && s.node.nodeName))),
      });
    }
  }).observe({ type: "layout-shift", buffered: true });
  new PerformanceObserver((list) => {
    if (list.getEntries().length) window.__tvPainted = true;
  }).observe({ type: "paint", buffered: true });
}

// Scripts and the icon font are held back until the page has painted, as
// on a slow line: what the page looks like before them must be its shape.
async function lateAssets(page) {
  let holding = false;
  let release = () => {};
  let released = Promise.resolve();
  const late = (url) => /\.js(\?|$)/.test(url.pathname) || /\/fonts\/boxicons\./.test(url.pathname);
  await page.route("**/*", async (route) => {
    if (holding && late(new URL(route.request().url()))) await released;
    await route.continue().catch(() => {});
  });
  return {
    hold() {
      holding = true;
      released = new Promise((resolve) => { release = resolve; });
    },
    release() {
      holding = false;
      release();
    },
  };
}

async function twoFrames(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// Loads the page with its late assets and returns the layout shift it made.
async function loadAndMeasure(page, assets, url, shows) {
  assets.hold();
  try {
    await page.goto(url, { waitUntil: "commit" });
    await page.waitForFunction(() => window.__tvPainted === true, null, { timeout: 30000 });
  } finally {
    assets.release();
  }
  await page.waitForLoadState("load");
  await page.waitForLoadState("networkidle");
  await page.evaluate(() => document.fonts.ready);
  await page.locator(shows).first().waitFor({ state: "attached", timeout: 30000 });
  await twoFrames(page);
  return page.evaluate(() => ({ total: window.__tvShift, shifts: window.__tvShifts }));
}

async function axeFaults(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(AXE);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
  return result.violations
    .filter((v) => v.impact === "critical" || v.impact === "serious")
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(" | ")}`);
}

async function setCookies(context, who, lang) {
  await context.clearCookies();
  const cookies = [{ name: "lang", value: lang }, ...SESSIONS[who]];
  await context.addCookies(cookies.map((c) => ({ path: "/", ...c, domain: host })));
}

if (SHOTS) mkdirSync(SHOTS, { recursive: true });

for (const view of VIEWS) {
  const context = await browser.newContext({
    viewport: view.viewport, isMobile: !!view.isMobile, hasTouch: !!view.hasTouch,
    deviceScaleFactor: view.isMobile ? 2 : 1, locale: "en-US", reducedMotion: "reduce",
  });
  await context.addInitScript(watchShifts);
  const page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(`${page.url()}: ${e}`));
  const assets = await lateAssets(page);
  for (const p of PAGES.filter((p) => !ONLY || ONLY.includes(p.name))) {
    await step(`${p.name} on the ${view.name}: no serious axe fault, no layout shift`, async () => {
      const problems = [];
      for (const lang of ["en", "zh-cn"]) {
        await setCookies(context, p.who, lang);
        // Loaded light; the page follows the system's dark theme as it
        // changes, so the dark one is checked on the same load.
        await page.emulateMedia({ colorScheme: "light" });
        const shift = await loadAndMeasure(page, assets, `${BASE}${p.url}`, p.shows);
        const pathname = new URL(page.url()).pathname;
        assert.ok(pathname.endsWith(new URL(`${BASE}${p.url}`).pathname.split("/").pop()), `${lang}: the page itself, not ${pathname}`);
        assert.equal(await page.getAttribute("html", "lang"), lang === "en" ? "en" : "zh-CN", `${lang}: its language`);
        if (shift.total >= 0.1) problems.push(`${lang}: layout shift ${shift.total.toFixed(3)} ${JSON.stringify(shift.shifts)}`);
        for (const scheme of ["light", "dark"]) {
          await page.emulateMedia({ colorScheme: scheme });
          await page.waitForFunction((s) => document.documentElement.getAttribute("data-theme") === s, scheme);
          await twoFrames(page);
          for (const fault of await axeFaults(page)) problems.push(`${lang} ${scheme}: ${fault}`);
          if (SHOTS) await page.screenshot({ path: path.join(SHOTS, `${p.name}-${view.name}-${lang}-${scheme}.png`) });
        }
      }
      assert.deepEqual(problems, []);
    });
  }
  await context.close();
}

await step("the writer's list shows a rejection's reason as text, escaped, on the desktop and the phone", async () => {
  const label = { en: "Reason for rejection:", "zh-cn": "未通过原因：" };
  for (const view of VIEWS) {
    const context = await browser.newContext({
      viewport: view.viewport, isMobile: !!view.isMobile, hasTouch: !!view.hasTouch, locale: "en-US",
    });
    const page = await context.newPage();
    page.on("pageerror", (e) => pageErrors.push(`${page.url()}: ${e}`));
    for (const lang of ["en", "zh-cn"]) {
      await setCookies(context, "writer", lang);
      await page.goto(`${BASE}/user/documents`);
      const row = page.locator("tbody tr", { hasText: "Survey draft" });
      const reason = row.locator(".tv-udocs__reason");
      await reason.waitFor({ state: "visible" });
      const shown = await reason.evaluate((el) => ({
        text: el.textContent.replace(/\s+/g, " ").trim(),
        markup: el.querySelectorAll("b").length,
        right: el.getBoundingClientRect().right,
        width: document.documentElement.clientWidth,
      }));
      assert.equal(shown.text, `${label[lang]} Cite the <b>sources</b> & "quote" them.`, `${view.name} ${lang}`);
      assert.equal(shown.markup, 0, "the reason's markup is text");
      assert.ok(shown.right <= shown.width, `${view.name} ${lang}: the reason runs past the screen (${JSON.stringify(shown)})`);
      // Only the rejected row carries one.
      assert.equal(await page.locator(".tv-udocs__reason").count(), 1);
      // On the desktop the rows fit beside the menu and the scrollbar, actions and all.
      if (!view.isMobile) {
        const wrap = await page.locator(".tv-udocs__tablewrap").evaluate((el) => [el.scrollWidth, el.clientWidth]);
        assert.ok(wrap[0] <= wrap[1], `${lang}: the table is ${wrap[0]} pixels wide in ${wrap[1]}`);
      }
    }
    await context.close();
  }
});

await step("the tree is open beside a wide page and folded over a narrow one, its long names whole", async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, locale: "en-US" });
  const page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(`${page.url()}: ${e}`));
  const entries = "[data-doc-tree] a[href*='/guide/errors/'] .tv-tree__name";
  const shape = () => page.evaluate((sel) => ({
    toggle: getComputedStyle(document.querySelector("[data-doc-tree-toggle]")).display,
    expanded: document.querySelector("[data-doc-tree-toggle]").getAttribute("aria-expanded"),
    entries: [...document.querySelectorAll(sel)].map((el) => ({
      shown: el.getClientRects().length > 0, whole: el.scrollWidth <= el.clientWidth, text: el.textContent,
    })),
  }), entries);
  await page.goto(`${BASE}/guide/errors/compiler-error-c3001-unknown-pragma`);
  const wide = await shape();
  assert.equal(wide.toggle, "none", "no fold button beside a wide page");
  assert.ok(wide.entries.length === 2 && wide.entries.every((e) => e.shown), JSON.stringify(wide));

  await page.setViewportSize({ width: 390, height: 844 });
  const folded = await shape();
  assert.notEqual(folded.toggle, "none");
  assert.equal(folded.expanded, "false");
  assert.ok(folded.entries.every((e) => !e.shown), "folded on a narrow screen");
  await page.click("[data-doc-tree-toggle]");
  const open = await shape();
  assert.equal(open.expanded, "true");
  assert.deepEqual(open.entries, [
    { shown: true, whole: true, text: "compiler-error-c3001-unknown-pragma" },
    { shown: true, whole: true, text: "compiler-error-c3002-duplicate-clause" },
  ]);
  if (SHOTS) await page.screenshot({ path: path.join(SHOTS, "tree-phone-open.png") });
  await context.close();
});

await step("a keyboard user writes in the editor, leaves it and reaches its toolbar", async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, locale: "en-US" });
  await setCookies(context, "writer", "en");
  const page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(`${page.url()}: ${e}`));
  await page.goto(`${BASE}/user/document_edit`);
  await page.locator("#tv-editor .CodeMirror").waitFor();
  const inEditor = () => page.evaluate(() => !!document.activeElement.closest(".CodeMirror"));
  const focused = () => page.evaluate(() => {
    const el = document.activeElement;
    return el.getAttribute("aria-label") || el.id || el.textContent.trim().slice(0, 40);
  });
  // From the title the editor is reached by Tab alone.
  await page.focus("#tv-editor-title");
  let presses = 0;
  while (!(await inEditor())) {
    assert.ok(++presses < 40, `the editor not reached by Tab (focus on ${await focused()})`);
    await page.keyboard.press("Tab");
  }
  const field = await page.evaluate(() => {
    const el = document.activeElement;
    const hint = document.getElementById((el.getAttribute("aria-describedby") || "").split(" ")[0] || "none");
    const box = el.closest(".CodeMirror");
    return { name: el.getAttribute("aria-label"), hint: hint ? hint.textContent : "", ring: getComputedStyle(box).outlineStyle };
  });
  assert.equal(field.name, "Markdown text");
  assert.match(field.hint, /Esc/);
  assert.notEqual(field.ring, "none", "the editing area shows where the focus is");

  // Tab still indents while writing (a nested list item).
  await page.keyboard.type("- item\n");
  await page.keyboard.press("Tab");
  await page.keyboard.type("nested");
  assert.equal(await page.evaluate(() => document.querySelector("#tv-editor .CodeMirror").CodeMirror.getValue()),
               "- item\n    - nested");
  // Escape lets the next Tab go on to the next control and leaves the text.
  await page.keyboard.press("Escape");
  await page.keyboard.press("Tab");
  assert.equal(await inEditor(), false, `Tab after Escape left the editor (focus on ${await focused()})`);
  const after = await focused();
  await page.keyboard.press("Shift+Tab");
  assert.equal(await inEditor(), true, "Shift+Tab comes back");
  // Typing again makes Tab indent again; Escape, Shift+Tab reaches the toolbar.
  await page.keyboard.type("!");
  await page.keyboard.press("Escape");
  await page.keyboard.press("Shift+Tab");
  const tool = await page.evaluate(() => {
    const el = document.activeElement;
    const bar = el.closest("[role=toolbar]");
    return { label: el.getAttribute("aria-label"), bar: bar && bar.getAttribute("aria-label"),
             stops: bar ? [...bar.querySelectorAll("button")].filter((b) => b.tabIndex === 0).length : 0 };
  });
  assert.equal(tool.bar, "Formatting");
  assert.equal(tool.stops, 1, "the toolbar is one tab stop");
  // The arrow keys move along the toolbar; Shift+Tab leaves it.
  const first = tool.label;
  await page.keyboard.press("ArrowRight");
  const second = await focused();
  assert.notEqual(second, first);
  await page.keyboard.press("Home");
  assert.equal(await focused(), first);
  await page.keyboard.press("Tab");
  assert.equal(await inEditor(), true, "Tab from the toolbar goes into the editor");
  assert.equal(await page.evaluate(() => document.querySelector("#tv-editor .CodeMirror").CodeMirror.getValue()),
               "- item\n    - nested!");
  assert.ok(after, "a control follows the editor");

  // A code block wider than the live preview can be scrolled by keyboard.
  await page.evaluate((line) => document.querySelector("#tv-editor .CodeMirror").CodeMirror.setValue("```\n" + line + "\n```\n"),
                      "x".repeat(400));
  const block = page.locator("[data-editor-preview] pre");
  await block.waitFor();
  await page.waitForFunction(() => document.querySelector("[data-editor-preview] pre").tabIndex === 0);
  assert.deepEqual(await block.evaluate((el) => [el.getAttribute("role"), el.getAttribute("aria-label")]), ["region", "Code block"]);
  await context.close();
});

await step("no script errors on the pages", async () => {
  assert.deepEqual(pageErrors, []);
});

await finish("pages_check");
