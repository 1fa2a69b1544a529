// Attachments in the browser: a writer pastes an image into the editor, the
// upload puts a site-relative image link into the text, the document is
// published and the public page shows the image. Then the administrator's
// upload settings screen reads, saves and checks the settings. With
// TOLVEX_SHOTS_DIR set it saves screenshots of the settings screen and the
// public page (desktop and phone, light and dark, English and Chinese).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { launchBrowser, screenshotViews, SEEDED_WRITER, signInTo, signInToConsole, stepRunner } from "./lib.mjs";

const BASE = process.env.TOLVEX_BASE_URL;
const SHOTS = process.env.TOLVEX_SHOTS_DIR || "";
const SOLVER = process.env.TOLVEX_CAPTCHA_SOLVER;
const browser = await launchBrowser();
const { step, finish } = stepRunner(browser);
const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: "en-US" });
const page = await context.newPage();
const pageErrors = [];
const watch = (p) => {
  p.on("pageerror", (e) => pageErrors.push(String(e)));
  p.on("console", (m) => {
    if (m.type() === "error" && !/\/favicon\.ico$/.test(m.location().url)) pageErrors.push(`${m.text()} ${m.location().url}`);
  });
  p.on("response", (r) => {
    if (r.status() >= 400 && !/\/favicon\.ico$/.test(r.url())) pageErrors.push(`${r.status()} ${r.url()}`);
  });
};
watch(page);

// A 24x16 blue PNG.
const PNG = "iVBORw0KGgoAAAANSUhEUgAAABgAAAAQCAIAAACDRijCAAAAGklEQVR4nGOQqzhBFcQwatCoQaMGjRpEGQIA86QNH4gN4ZAAAAAASUVORK5CYII=";
const editorText = () => page.evaluate(() => document.querySelector(".CodeMirror").CodeMirror.getValue());
let imageLink = "";

await step("the writer signs in and opens the editor", async () => {
  await signInTo(page, BASE, SOLVER, "/user/document_edit", SEEDED_WRITER);
  await page.locator(".EasyMDEContainer .CodeMirror").waitFor({ timeout: 30000 });
  await page.fill("#tv-editor-title", "Trail photos");
  await page.selectOption("#tv-editor-category", { label: "Field notes" });
  await page.fill("#tv-editor-name", "trail-photos");
  await page.locator(".EasyMDEContainer .CodeMirror").click();
  await page.keyboard.insertText("# Trail photos\n\nThe ridge at dawn:\n\n");
  // The first preview starts the server's first render worker. The preview
  // after the paste must not queue behind that start-up: on a loaded machine
  // it can outlast the wait for a turn, and the preview is refused as busy.
  await page.locator("[data-editor-preview] h1", { hasText: "Trail photos" }).waitFor({ timeout: 30000 });
});

await step("pasting an image uploads it and inserts its link", async () => {
  const [reply] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith("/api/user/attach/upload"), { timeout: 30000 }),
    page.evaluate((b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], "ridge.png", { type: "image/png" }));
      const input = document.querySelector(".CodeMirror").CodeMirror.getInputField();
      input.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
    }, PNG),
  ]);
  const body = await reply.json();
  assert.equal(body.success, true, JSON.stringify(body));
  assert.equal(body.data.is_image, true);
  await page.waitForFunction(() => /\]\(\/attach\//.test(document.querySelector(".CodeMirror").CodeMirror.getValue()));
  const m = (await editorText()).match(/!\[ridge\]\((\/attach\/\d{4}\/\d{2}\/\d{2}\/[0-9a-f]{32}\.png)\)/);
  assert.ok(m, await editorText());
  imageLink = m[1];
  await page.locator(`[data-editor-preview] img[src="${imageLink}"]`).first().waitFor({ timeout: 30000 });
});

await step("the image button uploads the chosen file too", async () => {
  const [reply] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith("/api/user/attach/upload"), { timeout: 30000 }),
    page.setInputFiles("[data-editor-image-input]",
                       { name: "summit.png", mimeType: "image/png", buffer: Buffer.from(PNG, "base64") }),
  ]);
  assert.equal((await reply.json()).success, true);
  await page.waitForFunction(() => /!\[summit\]\(\/attach\//.test(document.querySelector(".CodeMirror").CodeMirror.getValue()));
});

// An SVG with a script: shown as an image in the document, never run, and
// only ever a download when opened by itself.
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="30" height="20"><script>window.parent.tvPwned = 1</script>' +
  '<rect width="30" height="20" fill="#c33"/></svg>';
let svgLink = "";
await step("an SVG goes in as an image", async () => {
  const [reply] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith("/api/user/attach/upload"), { timeout: 30000 }),
    page.setInputFiles("[data-editor-image-input]", { name: "mark.svg", mimeType: "image/svg+xml", buffer: Buffer.from(SVG) }),
  ]);
  const body = await reply.json();
  assert.equal(body.success, true, JSON.stringify(body));
  svgLink = new URL(body.data.embed_url).pathname;
  await page.waitForFunction((l) => document.querySelector(".CodeMirror").CodeMirror.getValue().includes(l), svgLink);
});

let reader;
await step("publishing shows the image on the public page", async () => {
  await page.click("[data-editor-save=publish]");
  await page.waitForFunction(() => document.querySelector("#tv-editor-state").title === "Published.", null,
                             { timeout: 30000 });
  reader = await browser.newPage();
  watch(reader);
  await reader.goto(`${BASE}/guide/notes/trail-photos.md`);
  assert.equal(await reader.locator("h1.tv-doc__title").textContent(), "Trail photos");
  const img = reader.locator(`[data-doc-body] img[src="${imageLink}"]`).first();
  await img.waitFor({ timeout: 30000 });
  await reader.waitForFunction((src) => {
    const el = document.querySelector(`[data-doc-body] img[src="${src}"]`);
    return el && el.complete && el.naturalWidth === 24 && el.naturalHeight === 16;
  }, imageLink, { timeout: 30000 });
  await reader.waitForFunction((src) => {
    const el = document.querySelector(`[data-doc-body] img[src="${src}"]`);
    return el && el.complete && el.naturalWidth === 30;
  }, svgLink, { timeout: 30000 });
  assert.equal(await reader.evaluate(() => window.tvPwned), undefined);
  const direct = await reader.request.get(`${BASE}${svgLink}`);
  assert.match(direct.headers()["content-disposition"], /^attachment/);
  assert.match(direct.headers()["content-security-policy"], /sandbox/);
});

const admin = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: "en-US" });
const console_ = await admin.newPage();
watch(console_);
const field = (key) => console_.locator(`[data-uc="${key}"]`);

await step("the upload settings screen shows the stored settings", async () => {
  await signInToConsole(console_, BASE, SOLVER, "/admin/upload-config");
  await console_.waitForFunction(() => document.querySelector('[data-uc="local_attach_max_file_bytes"]').value === "32");
  assert.equal(await field("doc_attach_driver").inputValue(), "local");
  assert.equal(await field("doc_image_allowed_extensions").inputValue(), "bmp,gif,jpeg,jpg,png,svg,webp");
  assert.equal(await field("brolac_api_key").inputValue(), "");
});

await step("saving keeps the key hidden and shows the new limit", async () => {
  await field("local_attach_max_file_bytes").fill("16");
  await field("brolac_api_key").fill("k-123");
  await console_.click("[data-uc-save]");
  await console_.locator("[data-tv-status].is-ok", { hasText: "Upload settings saved." }).waitFor({ timeout: 30000 });
  await console_.waitForFunction(() => document.querySelector('[data-uc="brolac_api_key"]').value === "***");
  await console_.reload();
  await console_.waitForFunction(() => document.querySelector('[data-uc="local_attach_max_file_bytes"]').value === "16");
  assert.equal(await field("brolac_api_key").inputValue(), "***");
  await console_.click("[data-uc-test]");
  await console_.locator("[data-tv-status].is-ok", { hasText: "16 MB" }).waitFor({ timeout: 30000 });
});

await step("no script errors on the pages", async () => {
  assert.deepEqual(pageErrors, []);
});

if (SHOTS) {
  await step("screenshots", async () => {
    mkdirSync(SHOTS, { recursive: true });
    const cookies = await admin.cookies();
    const views = screenshotViews(900);
    for (const v of views) {
      for (const lang of ["en", "zh-cn"]) {
        const ctx = await browser.newContext({ viewport: v.viewport, colorScheme: v.colorScheme, isMobile: !!v.isMobile,
                                               deviceScaleFactor: v.isMobile ? 2 : 1,
                                               locale: lang === "en" ? "en-US" : "zh-CN" });
        await ctx.addCookies(cookies.filter((c) => c.name !== "lang"));
        const p = await ctx.newPage();
        await p.goto(`${BASE}/admin/upload-config`);
        await p.waitForFunction(() => document.querySelector('[data-uc="local_attach_max_file_bytes"]').value !== "");
        await p.screenshot({ path: path.join(SHOTS, `upload-config-${lang}-${v.name}.png`), fullPage: true });
        await p.goto(`${BASE}/guide/notes/trail-photos.md`);
        await p.locator("[data-doc-body] img").first().waitFor({ timeout: 30000 });
        await p.screenshot({ path: path.join(SHOTS, `public-image-${lang}-${v.name}.png`) });
        await ctx.close();
      }
    }
  });
}

await admin.close();
await context.close();
await finish("browser_attach");
