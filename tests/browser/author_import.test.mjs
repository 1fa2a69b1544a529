// The writer's import and folders in the browser: a folder tree imported
// from the documents page (the per-file lines, the link to the documents,
// a reply lost on its way and the copies a second import names),
// the documents opened at their folders on the public site, a document moved
// to another folder in the editor, a new document's page after its first
// save, and the server's own message for a body over the save's limit. With
// TOLVEX_SHOTS_DIR set it also saves screenshots of the documents page, the
// import dialog with its results and the editor (desktop and phone, light
// and dark, English and Chinese).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, truncateSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchBrowser, postAnswerOf, screenshotViews, SEEDED_WRITER, signInTo, stepRunner, waitForText } from "./lib.mjs";

// The answer of the import that act starts. Read as the page gets it (a
// route that fetched the request again would send its files empty).
async function importAnswerOf(page, act) {
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname === "/user/document_upload");
  await act();
  return (await answered).json();
}

// The save's answer, not the live preview's that typing sends meanwhile.
const isSave = (p) => p === "/user/document_save";

const BASE = process.env.TOLVEX_BASE_URL;
const SHOTS = process.env.TOLVEX_SHOTS_DIR || "";
const SOLVER = process.env.TOLVEX_CAPTCHA_SOLVER;
const browser = await launchBrowser();
const { step, finish } = stepRunner(browser);
const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: "en-US" });
const page = await context.newPage();
const pageErrors = [];
page.on("pageerror", (e) => pageErrors.push(String(e)));

// The folder tree on disk: two Markdown files in folders, one whose name
// holds characters a file name cannot keep, and a file that is not Markdown.
const root = mkdtempSync(path.join(os.tmpdir(), "tv-import-"));
const tree = {
  "manual/intro.md": "# Manual\n\nStart here.\n",
  "manual/guide/setup.md": "# Setting up\n\nInstall it first.\n",
  "manual/guide/FAQ: why?.md": "# FAQ\n\nAsked often.\n",
  "manual/notes.txt": "plain text",
};
for (const [rel, text] of Object.entries(tree)) {
  mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
  writeFileSync(path.join(root, rel), text);
}

await step("the writer signs in and opens the documents", async () => {
  const shown = await signInTo(page, BASE, SOLVER, "/user/documents", SEEDED_WRITER);
  assert.equal(shown.pathname, "/login");
});

let reply = null;
await step("a folder tree is imported with one line per failed file", async () => {
  await page.click("[data-tv-udocs-import-open]");
  const dlg = page.locator("#tv-udocs-import");
  await dlg.waitFor();
  await dlg.locator("[data-tv-udocs-import-folder]").setInputFiles(path.join(root, "manual"));
  assert.equal(await dlg.locator("[data-tv-udocs-import-chosen]").textContent(), "4 files chosen");
  await dlg.locator("[data-tv-udocs-import-target]").selectOption({ label: "User Guide (guide)" });
  await dlg.locator('input[name="action"][value="submit"]').check();
  reply = await importAnswerOf(page, () => dlg.locator("[data-tv-udocs-import-start]").click());
  assert.equal(reply.success, true, JSON.stringify(reply));
  assert.equal(reply.data.success_count, 3);
  assert.equal(reply.data.redirect_url, "/user/documents?directory_id=1");
  // The file that is not Markdown is not sent: its line is the dialog's own.
  assert.equal(reply.data.errors, null);
  const result = dlg.locator("[data-tv-udocs-import-result]");
  await result.waitFor();
  // The file the dialog did not send is counted apart from files the server refused.
  assert.equal(await result.locator("[data-tv-udocs-import-result-counts]").textContent(),
               "Stored: 3 \u00b7 Failed: 0 \u00b7 Not sent: 1");
  const group = result.locator("[data-tv-udocs-import-group]");
  assert.equal(await group.count(), 1);
  assert.equal(await group.locator(".tv-udocs__group-reason").textContent(), "not a Markdown file");
  // The group's list is filled on its toggle event, which comes after the click.
  await group.locator("summary").click();
  await waitForText(group.locator("li"), "manual/notes.txt");
  assert.equal(await group.locator("li").count(), 1);
  assert.equal(await result.locator("a").getAttribute("href"), "/user/documents?directory_id=1");

  // After the import the dialog offers to close or choose again; nothing
  // sends the same selection twice, not even Enter in the form.
  const startButton = dlg.locator("[data-tv-udocs-import-start]");
  const againButton = dlg.locator("[data-tv-udocs-import-again]");
  assert.ok(await startButton.isHidden());
  assert.ok(await againButton.isVisible());
  assert.equal(await dlg.locator(".tv-modal__foot [data-tv-udocs-import-close]").textContent(), "Close");
  let resent = 0;
  const onResend = (req) => { if (new URL(req.url()).pathname === "/user/document_upload") resent++; };
  page.on("request", onResend);
  await dlg.locator("[data-tv-udocs-import-form]").evaluate((f) => f.requestSubmit());
  assert.ok(await startButton.isHidden());
  page.off("request", onResend);
  assert.equal(resent, 0);
});

await step("the link lists the documents at their folders, each in one state", async () => {
  await Promise.all([page.waitForURL(/\/user\/documents\?directory_id=1$/), page.click("[data-tv-udocs-import-open-docs]")]);
  const paths = await page.locator(".tv-udocs__path").allTextContents();
  assert.deepEqual(paths.sort(), ["guide/manual/guide/FAQ- why-", "guide/manual/guide/setup", "guide/manual/intro"]);
  for (const cell of await page.locator("td[data-label=Status]").allTextContents()) {
    assert.equal(cell.trim(), "Published");
  }
});

await step("the public site opens the documents at their folders", async () => {
  const reader = await browser.newPage();
  await reader.goto(`${BASE}/guide/manual/guide/setup.md`);
  assert.match(new URL(reader.url()).pathname, /^\/guide\/manual\/guide\/[0-9a-z]+\/setup$/);
  assert.equal(await reader.locator("h1.tv-doc__title").textContent(), "setup");
  // The document's own heading differs from the title taken from the file name: it shows.
  assert.ok(await reader.locator("[data-doc-body] h1", { hasText: "Setting up" }).isVisible(),
            await reader.locator("[data-doc-body]").innerHTML());
  await reader.goto(`${BASE}/guide/manual/guide/FAQ-%20why-.md`);
  assert.equal(await reader.locator("h1.tv-doc__title").textContent(), "FAQ: why?");
  await reader.close();
});

await step("the editor shows the folder and moves the document to another", async () => {
  await page.click(".tv-udocs__name:text-is('setup')");
  await page.locator(".tv-editor__meta summary").waitFor();
  assert.equal(await page.locator("#tv-editor-where").textContent(), "guide/manual/guide/setup");
  await page.click(".tv-editor__meta summary");
  assert.equal(await page.inputValue("#tv-editor-folder"), "manual/guide");
  assert.equal(await page.locator("#tv-editor-dir").textContent(), "guide/");
  const offered = await page.locator("#tv-editor-folders option").evaluateAll((os) => os.map((o) => o.value));
  assert.deepEqual(offered.sort(), ["manual", "manual/guide"]);
  await page.fill("#tv-editor-folder", "manual/howto");
  const saved = await postAnswerOf(page, () => page.click("[data-editor-save=publish]"), isSave);
  assert.equal(saved.success, true, JSON.stringify(saved));
  const reader = await browser.newPage();
  await reader.goto(`${BASE}/guide/manual/howto/setup.md`);
  assert.match(new URL(reader.url()).pathname, /^\/guide\/manual\/howto\/[0-9a-z]+\/setup$/);
  await reader.close();
  // A folder past the depth rule is refused before anything is sent.
  await page.fill("#tv-editor-folder", "a/b/c/d");
  await page.click("[data-editor-save=draft]");
  await waitForText(page.locator("#tv-editor-error"), /too deep/);
});

await step("a new document's page edits it after the first save", async () => {
  await page.goto(`${BASE}/user/document_edit`);
  await page.locator(".EasyMDEContainer .CodeMirror").waitFor();
  assert.equal((await page.locator(".tv-topbar__title").textContent()).trim(), "New document");
  await page.fill("#tv-editor-title", "Field guide");
  await page.fill("#tv-editor-folder", "trips");
  const saved = await postAnswerOf(page, () => page.click("[data-editor-save=draft]"), isSave);
  assert.equal(saved.success, true, JSON.stringify(saved));
  await page.waitForURL(/\/user\/document_edit\?id=\d+&project_id=1$/);
  assert.equal((await page.locator(".tv-topbar__title").textContent()).trim(), "Edit document");
  assert.match(await page.title(), /^Edit document - /);
});

await step("a save the server refuses shows the server's message", async () => {
  // The server refuses a body past its limit as soon as the headers announce
  // it, so how much of a real one the browser sends first is up to the
  // machine's load; its reply is played here instead, as the server words it.
  const message = "The request is too large: the limit is 16 MB.";
  const refuse = (route) =>
    route.request().method() === "POST"
      ? route.fulfill({ status: 413, contentType: "application/json", body: JSON.stringify({ success: false, message }) })
      : route.fallback();
  await page.route("**/user/document_save", refuse);
  try {
    await page.click("[data-editor-save=draft]");
    await waitForText(page.locator("#tv-editor-error:not([hidden])"), message);
  } finally {
    await page.unroute("**/user/document_save", refuse);
  }
});

// Seven files of 10 MiB each, 70 MiB together, more than one request may
// carry: the dialog sends them in requests under the server's cap, one after
// the other, and sums them up in one summary.
await step("a folder larger than one request is sent in parts and summed up once", async () => {
  const bulk = mkdtempSync(path.join(os.tmpdir(), "tv-import-bulk-"));
  mkdirSync(path.join(bulk, "bulk"));
  const line = "A line of the imported text, long enough to fill the file.\n";
  const text = line.repeat(Math.floor((10 << 20) / line.length));
  for (let k = 1; k <= 7; k++) writeFileSync(path.join(bulk, "bulk", `part-${k}.md`), text);
  const cap = 64 << 20;
  const sent = [];
  const onRequest = (req) => {
    if (new URL(req.url()).pathname === "/user/document_upload") sent.push(req);
  };
  page.on("request", onRequest);
  try {
    await page.goto(`${BASE}/user/documents`);
    await page.click("[data-tv-udocs-import-open]");
    const dlg = page.locator("#tv-udocs-import");
    await dlg.locator("[data-tv-udocs-import-folder]").setInputFiles(path.join(bulk, "bulk"));
    assert.equal(await dlg.locator("[data-tv-udocs-import-chosen]").textContent(), "7 files chosen");
    await dlg.locator("[data-tv-udocs-import-target]").selectOption({ label: "User Guide (guide)" });
    await dlg.locator('input[name="action"][value="draft"]').check();
    await dlg.locator("[data-tv-udocs-import-start]").click();
    const progress = dlg.locator("[data-tv-udocs-import-progress]");
    await progress.waitFor({ state: "visible" });
    if (SHOTS) {
      mkdirSync(SHOTS, { recursive: true });
      await page.screenshot({ path: path.join(SHOTS, "import-progress-en-desktop-light.png") });
    }
    const result = dlg.locator("[data-tv-udocs-import-result]");
    // Uploading and storing 70 MiB on a sanitizer build: the summary is the event.
    await result.waitFor({ state: "visible", timeout: 240000 });
    assert.equal(await result.locator(".tv-udocs__result-msg").textContent(), "7 documents imported as drafts.");
    assert.match(await result.textContent(), /Stored: 7 · Failed: 0/);
    assert.equal(await result.locator("li").count(), 0);
    assert.ok(sent.length >= 2, `${sent.length} request(s)`);
    for (const req of sent) {
      const answer = await req.response();
      assert.equal(answer.status(), 200);
      const length = Number((await req.allHeaders())["content-length"]);
      assert.ok(length > 0 && length <= cap, `a request of ${length} bytes`);
    }
    if (SHOTS) {
      await page.screenshot({ path: path.join(SHOTS, "import-bulk-result-en-desktop-light.png") });
      await page.setViewportSize({ width: 390, height: 844 });
      await page.screenshot({ path: path.join(SHOTS, "import-bulk-result-en-phone-light.png") });
      await page.setViewportSize({ width: 1280, height: 900 });
    }
    await Promise.all([page.waitForURL(/\/user\/documents\?directory_id=1$/), page.click("[data-tv-udocs-import-open-docs]")]);
    const paths = (await page.locator(".tv-udocs__path").allTextContents()).filter((p) => p.startsWith("guide/bulk/"));
    assert.deepEqual(paths.sort(), [1, 2, 3, 4, 5, 6, 7].map((k) => `guide/bulk/part-${k}`));
  } finally {
    page.off("request", onRequest);
  }
});

// A file larger than any request is not sent; its line says so beside the
// lines and counts of the files that went.
await step("a file over the request cap gets its own line", async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), "tv-import-huge-"));
  const huge = path.join(dir, "huge.md");
  writeFileSync(huge, "");
  truncateSync(huge, 70 << 20);  // sparse: nothing of it is read
  writeFileSync(path.join(dir, "small.md"), "# Small\n");
  await page.goto(`${BASE}/user/documents`);
  await page.click("[data-tv-udocs-import-open]");
  const dlg = page.locator("#tv-udocs-import");
  await dlg.locator("[data-tv-udocs-import-files]").setInputFiles([huge, path.join(dir, "small.md")]);
  await dlg.locator("[data-tv-udocs-import-target]").selectOption({ label: "User Guide (guide)" });
  const reply = await importAnswerOf(page, () => dlg.locator("[data-tv-udocs-import-start]").click());
  assert.equal(reply.data.success_count, 1, JSON.stringify(reply));
  const result = dlg.locator("[data-tv-udocs-import-result]");
  await result.waitFor();
  assert.equal(await result.locator(".tv-udocs__result-msg").textContent(), "1 document imported as a draft.");
  assert.equal(await result.locator("[data-tv-udocs-import-result-counts]").textContent(),
               "Stored: 1 \u00b7 Failed: 0 \u00b7 Not sent: 1");
  const group = result.locator("[data-tv-udocs-import-group]");
  assert.equal(await group.locator(".tv-udocs__group-reason").textContent(), "the file is too large (the limit is 10 MB)");
  await group.locator("summary").click();
  // The list is filled on the group's toggle event, which comes after the click.
  await group.locator("li").first().waitFor();
  assert.deepEqual(await group.locator("li").allTextContents(), ["huge.md"]);
});

// A request whose reply never comes: the dialog asks the server which of
// its files were stored before it says anything, and sends again only the
// files that were not. The reply is cut in the browser (DevTools' Fetch
// domain), so the request itself goes as the page sent it.
async function cutReplies(stage, count) {
  const cdp = await context.newCDPSession(page);
  let left = count;
  cdp.on("Fetch.requestPaused", async (e) => {
    if (left > 0) {
      left--;
      await cdp.send("Fetch.failRequest", { requestId: e.requestId, errorReason: "ConnectionReset" });
    } else if (e.responseStatusCode !== undefined) {
      await cdp.send("Fetch.continueResponse", { requestId: e.requestId });
    } else {
      await cdp.send("Fetch.continueRequest", { requestId: e.requestId });
    }
  });
  await cdp.send("Fetch.enable", { patterns: [{ urlPattern: "*/user/document_upload", requestStage: stage }] });
  return cdp;
}
async function importFolder(dir) {
  await page.goto(`${BASE}/user/documents`);
  await page.click("[data-tv-udocs-import-open]");
  const dlg = page.locator("#tv-udocs-import");
  await dlg.locator("[data-tv-udocs-import-folder]").setInputFiles(dir);
  await dlg.locator("[data-tv-udocs-import-target]").selectOption({ label: "User Guide (guide)" });
  await dlg.locator('input[name="action"][value="draft"]').check();
  await dlg.locator("[data-tv-udocs-import-start]").click();
  const result = dlg.locator("[data-tv-udocs-import-result]");
  await result.waitFor();
  return result;
}
// A folder of Markdown files in a fresh temporary folder: its path.
function folderOf(name, files) {
  const dir = path.join(mkdtempSync(path.join(os.tmpdir(), "tv-import-")), name);
  mkdirSync(dir);
  for (const [file, text] of Object.entries(files)) writeFileSync(path.join(dir, file), text);
  return dir;
}
const countRequests = (pathname, into) => (req) => {
  if (new URL(req.url()).pathname === pathname) into.push(req);
};
// Runs act with the first reply of an import cut at the stage, counting the
// import requests and the questions the page sends meanwhile.
async function withFirstReplyCut(stage, act) {
  const sent = { uploads: [], asked: [] };
  const onUpload = countRequests("/user/document_upload", sent.uploads);
  const onAsk = countRequests("/user/document_upload_status", sent.asked);
  page.on("request", onUpload);
  page.on("request", onAsk);
  const cdp = await cutReplies(stage, 1);
  try {
    await act(sent);
  } finally {
    page.off("request", onUpload);
    page.off("request", onAsk);
    await cdp.detach();
  }
}

await step("a lost reply: the dialog asks what was stored and names the copies", async () => {
  const lost = folderOf("lost", { "one.md": "# One\n", "two.md": "# Two\n" });
  const first = await importFolder(lost);
  assert.match(await first.textContent(), /Stored: 2 · Failed: 0/);
  // The same folder again, its reply cut once the server has answered:
  // both files were stored as copies, and the dialog says so without
  // sending them again.
  await withFirstReplyCut("Response", async (sent) => {
    const result = await importFolder(lost);
    assert.equal(await result.locator("[data-tv-udocs-import-result-counts]").textContent(), "Stored: 2 \u00b7 Failed: 0");
    assert.equal(sent.uploads.length, 1, "nothing sent again");
    assert.equal(sent.asked.length, 1);
    const renamed = result.locator("[data-tv-udocs-import-renamed]");
    await renamed.locator("summary").click();
    await renamed.locator("li").first().waitFor();
    assert.deepEqual((await renamed.locator("li").allTextContents()).sort(),
                     ["lost/one.md → guide/lost/one-2: guide/lost/one exists",
                      "lost/two.md → guide/lost/two-2: guide/lost/two exists"]);
  });
});

await step("a request that never arrived is sent again and stored once", async () => {
  const cut = folderOf("cut", { "alpha.md": "# Alpha\n", "beta.md": "# Beta\n" });
  await withFirstReplyCut("Request", async (sent) => {
    const result = await importFolder(cut);
    assert.equal(await result.locator("[data-tv-udocs-import-result-counts]").textContent(), "Stored: 2 \u00b7 Failed: 0");
    assert.equal(sent.uploads.length, 2, "sent once more");
    assert.equal(sent.asked.length, 1);
    assert.equal(await result.locator("[data-tv-udocs-import-renamed]").count(), 0, "no copies");
  });
});

await step("no script errors on the pages", async () => {
  assert.deepEqual(pageErrors, []);
});

if (SHOTS) {
  await step("screenshots", async () => {
    mkdirSync(SHOTS, { recursive: true });
    const cookies = (await context.cookies()).filter((c) => c.name !== "lang");
    for (const v of screenshotViews(900)) {
      for (const lang of ["en", "zh-cn"]) {
        const ctx = await browser.newContext({ viewport: v.viewport, colorScheme: v.colorScheme, isMobile: !!v.isMobile,
                                               deviceScaleFactor: v.isMobile ? 2 : 1,
                                               locale: lang === "en" ? "en-US" : "zh-CN" });
        await ctx.addCookies(cookies);
        const p = await ctx.newPage();
        await p.goto(`${BASE}/user/documents`);
        await p.locator(".tv-udocs__table").waitFor();
        await p.screenshot({ path: path.join(SHOTS, `documents-${lang}-${v.name}.png`), fullPage: !v.isMobile });
        await p.click("[data-tv-udocs-import-open]");
        await p.locator("[data-tv-udocs-import-folder]").setInputFiles(path.join(root, "manual"));
        await p.screenshot({ path: path.join(SHOTS, `import-${lang}-${v.name}.png`) });
        const again = await importAnswerOf(p, () => p.click("[data-tv-udocs-import-start]"));
        assert.equal(again.data.success_count, 3);
        await p.locator("[data-tv-udocs-import-result]").waitFor();
        await p.screenshot({ path: path.join(SHOTS, `import-result-${lang}-${v.name}.png`) });
        await p.goto(`${BASE}/user/documents`);
        await p.locator(".tv-udocs__name:text-is('intro')").first().click();
        await p.click(".tv-editor__meta summary");
        await p.locator("#tv-editor-folder").waitFor();
        await p.screenshot({ path: path.join(SHOTS, `editor-${lang}-${v.name}.png`), fullPage: !v.isMobile });
        await ctx.close();
      }
    }
  });
}

await context.close();
await finish("browser_author_import");
