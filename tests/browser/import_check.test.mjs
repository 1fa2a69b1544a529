// The import dialog's check of a selection before anything is sent, and its
// summary after: a folder with Markdown files, other files and paths too
// deep for the target shows its counts, the target's rule in words and the
// first paths too deep; Cancel sends nothing, going on sends only the files
// that can be imported; the summary is a warning when files failed (an
// error when none was stored), its lines grouped by reason with counts,
// each group opening to its paths, the whole list to copy; leaving the page
// during an import asks first. In English and
// Chinese, on desktop and phone, light and dark (screenshots with
// TOLVEX_SHOTS_DIR set).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchBrowser, screenshotViews, SEEDED_WRITER, signInTo, stepRunner, waitForText } from "./lib.mjs";

const BASE = process.env.TOLVEX_BASE_URL;
const SHOTS = process.env.TOLVEX_SHOTS_DIR || "";
const SOLVER = process.env.TOLVEX_CAPTCHA_SOLVER;
const browser = await launchBrowser();
const { step, finish } = stepRunner(browser);
const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: "en-US" });
await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: BASE });
const page = await context.newPage();
const pageErrors = [];
page.on("pageerror", (e) => pageErrors.push(String(e)));

// A folder "cheats" as a cheat-sheet collection comes: pages in language
// folders, some a level deeper than the guide's three levels of folders
// (the chosen folder's own name included), a page named after the "."
// command, and files that are not Markdown.
const root = mkdtempSync(path.join(os.tmpdir(), "tv-import-check-"));
const fits = ["cheats/index.md", "cheats/pages/tar.md", "cheats/pages/common/ls.md", "cheats/pages/linux/apt.md",
              "cheats/pages/common/..md"];
const deep = ["cheats/pages/common/net/curl.md", "cheats/pages/common/net/wget.md", "cheats/pages/linux/pkg/apt-get.md",
              "cheats/pages/linux/pkg/dpkg.md", "cheats/pages/osx/brew/cask/install.md",
              "cheats/pages/osx/brew/cask/remove.md", "cheats/pages/sunos/svc/svcadm.md"];
const other = ["cheats/images/logo.png", "cheats/LICENSE.txt"];
for (const rel of [...fits, ...deep, ...other]) {
  mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
  writeFileSync(path.join(root, rel), rel.endsWith(".md") ? `# ${path.basename(rel)}\n\nA page.\n` : "not markdown");
}
const folder = path.join(root, "cheats");
const dotLine = "cheats/pages/common/..md: \u201c.\u201d and \u201c..\u201d cannot be folder or file names " +
                "(a file\u2019s name counts without its extension, so \u201c..md\u201d is \u201c.\u201d)";

// Every upload request a page sends.
function watchUploads(p) {
  const sent = [];
  p.on("request", (req) => {
    if (new URL(req.url()).pathname === "/user/document_upload") sent.push(req);
  });
  return sent;
}

async function openDialog(p) {
  await p.goto(`${BASE}/user/documents`);
  await p.click("[data-tv-udocs-import-open]");
  const dlg = p.locator("#tv-udocs-import");
  await dlg.waitFor();
  return dlg;
}

await step("the writer signs in", async () => {
  await signInTo(page, BASE, SOLVER, "/user/documents", SEEDED_WRITER);
});

const uploads = watchUploads(page);
let dlg = null;
await step("the check shows the counts, the rule and the first paths too deep before anything is sent", async () => {
  dlg = await openDialog(page);
  await dlg.locator("[data-tv-udocs-import-target]").selectOption({ label: "User Guide (guide)" });
  await dlg.locator("[data-tv-udocs-import-folder]").setInputFiles(folder);
  const check = dlg.locator("[data-tv-udocs-import-check]");
  await check.waitFor();
  assert.equal(await dlg.locator("[data-tv-udocs-import-chosen]").textContent(), "14 files chosen");
  const counts = await check.locator(".tv-udocs__counts > div").evaluateAll((rows) =>
    rows.map((r) => [r.querySelector("dt").textContent, r.querySelector("dd").textContent]));
  assert.deepEqual(counts, [["Markdown files", "12"], ["Other files, not imported", "2"],
                            ["Paths too deep, not sent", "7"], ["To be imported", "5"]]);
  assert.equal(await check.locator("[data-tv-udocs-import-rule]").textContent(),
               "In the public category \u201cUser Guide\u201d a path can hold at most 3 levels of folders, the chosen " +
               "folder\u2019s own name included, as in cheats/a/b/page.md.");
  const firstDeep = await check.locator("[data-tv-udocs-import-deep] li").allTextContents();
  assert.equal(firstDeep.length, 5);
  for (const p of firstDeep) assert.ok(deep.includes(p), p);
  assert.match(await check.textContent(), /Images and other files can be attached to documents/);
  assert.equal((await dlg.locator("[data-tv-udocs-import-start]").textContent()).trim(), "Import 5 files");

  // A category of the writer's keeps its slug in the paths, and one level more: the same three levels.
  await dlg.locator("[data-tv-udocs-import-target]").selectOption({ label: "Field notes \u00b7 User Guide" });
  await waitForText(check.locator("[data-tv-udocs-import-rule]"),
                    "In your category \u201cField notes\u201d a path can hold at most 3 levels of folders, the chosen " +
                    "folder\u2019s own name included, as in cheats/a/b/page.md.");
  await dlg.locator("[data-tv-udocs-import-target]").selectOption({ label: "User Guide (guide)" });
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, "import-check-en-desktop-light.png") });
  }
});

await step("cancel sends nothing", async () => {
  await dlg.locator(".tv-modal__foot [data-tv-udocs-import-close]").click();
  await page.waitForFunction(() => !document.getElementById("tv-udocs-import").open);
  assert.equal(uploads.length, 0);
});

let answer = null;
await step("going on sends only the files that can be imported, and the summary groups what failed", async () => {
  await page.click("[data-tv-udocs-import-open]");
  await dlg.locator('input[name="action"][value="draft"]').check();
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname === "/user/document_upload");
  await dlg.locator("[data-tv-udocs-import-start]").click();
  answer = await (await answered).json();
  // One request, and it carried the five files that can be imported: the
  // server stored four and refused one, and had it been given any of the
  // others it would have refused them with lines of its own.
  assert.equal(uploads.length, 1);
  assert.equal(answer.data.success_count, 4, JSON.stringify(answer));
  assert.deepEqual(answer.data.errors, [dotLine]);

  const result = dlg.locator("[data-tv-udocs-import-result]");
  await result.waitFor();
  assert.equal(await result.getAttribute("data-tone"), "warning");
  // One file the server refused; nine the dialog said it would not send, counted apart.
  assert.equal(await result.locator(".tv-udocs__result-msg").textContent(), "4 documents imported as drafts, 1 failed.");
  assert.equal(await result.locator("[data-tv-udocs-import-result-counts]").textContent(),
               "Stored: 4 \u00b7 Failed: 1 \u00b7 Not sent: 9");
  const groups = await result.locator("[data-tv-udocs-import-group]").evaluateAll((gs) => gs.map((g) => [
    g.querySelector(".tv-udocs__group-reason").textContent,
    g.querySelector("[data-tv-udocs-import-group-count]").textContent,
    !!g.querySelector(".tv-udocs__group-off"),
  ]));
  assert.deepEqual(groups, [
    [dotLine.slice("cheats/pages/common/..md: ".length), "1", false],
    ["not a Markdown file", "2", true],
    ["too deep (at most 3 levels of folders in \u201cUser Guide\u201d)", "7", true],
  ]);
  // A group opens to its paths.
  const tooDeep = result.locator("[data-tv-udocs-import-group]").nth(2);
  await tooDeep.locator("summary").click();
  // The list is filled on the group's toggle event, which comes after the click.
  await tooDeep.locator("li").first().waitFor();
  assert.deepEqual((await tooDeep.locator("li").allTextContents()).sort(), [...deep].sort());
  if (SHOTS) await page.screenshot({ path: path.join(SHOTS, "import-summary-en-desktop-light.png") });

  // The whole list, every line with its reason, goes to the clipboard.
  await result.locator("[data-tv-udocs-import-copy]").click();
  await page.waitForFunction(() => document.querySelector("[data-tv-udocs-import-copy]").textContent === "Copied");
  const copied = (await page.evaluate(() => navigator.clipboard.readText())).trim().split("\n");
  assert.equal(copied.length, 10);
  assert.equal(copied[0], dotLine);
  assert.ok(copied.includes("cheats/images/logo.png: not a Markdown file"), copied.join("\n"));
  assert.ok(copied.includes("cheats/pages/sunos/svc/svcadm.md: too deep (at most 3 levels of folders in \u201cUser Guide\u201d)"),
            copied.join("\n"));

  // The dialog offers to choose again, not to send the same files twice;
  // another target does not bring the old selection back.
  const startButton = dlg.locator("[data-tv-udocs-import-start]");
  assert.ok(await startButton.isHidden());
  await dlg.locator("[data-tv-udocs-import-target]").selectOption({ index: 0 });
  assert.ok(await startButton.isHidden());
  await dlg.locator("[data-tv-udocs-import-again]").click();
  await waitForText(dlg.locator("[data-tv-udocs-import-chosen]"), "No files chosen yet.");
  assert.ok(await startButton.isVisible());
  assert.ok(await result.isHidden());
  assert.equal(uploads.length, 1);
});

await step("a result with nothing stored is an error", async () => {
  const d = await openDialog(page);
  await d.locator("[data-tv-udocs-import-target]").selectOption({ label: "User Guide (guide)" });
  await d.locator("[data-tv-udocs-import-files]").setInputFiles(path.join(root, "cheats/pages/common/..md"));
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname === "/user/document_upload");
  await d.locator("[data-tv-udocs-import-start]").click();
  const reply = await (await answered).json();
  assert.equal(reply.success, false);
  const result = d.locator("[data-tv-udocs-import-result]");
  await result.waitFor();
  assert.equal(await result.getAttribute("data-tone"), "danger");
  assert.equal(await result.locator(".tv-udocs__result-msg").textContent(), "..md: " + dotLine.split(": ").slice(1).join(": "));
  assert.equal(await result.locator("[data-tv-udocs-import-open-docs]").count(), 0);
});

await step("the progress counts the requests sent and answered", async () => {
  // The answer is held while the dialog shows the request on its way; then
  // it is played as the server would word it.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  let handled = Promise.resolve();
  const hold = (route) => {
    if (route.request().method() !== "POST") return route.fallback();
    handled = (async () => {
      await held;
      await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({
        success: true, message: "", data: { success_count: 5, fail_count: 0, errors: null,
                                            redirect_url: "/user/documents?directory_id=1" } }) });
    })();
    return handled;
  };
  await page.route("**/user/document_upload", hold);
  try {
    const d = await openDialog(page);
    await d.locator("[data-tv-udocs-import-target]").selectOption({ label: "User Guide (guide)" });
    await d.locator("[data-tv-udocs-import-folder]").setInputFiles(folder);
    const sent = page.waitForRequest((r) => new URL(r.url()).pathname === "/user/document_upload");
    await d.locator("[data-tv-udocs-import-start]").click();
    await sent;
    const progress = d.locator("[data-tv-udocs-import-progress]");
    await progress.waitFor();
    await waitForText(d.locator("[data-tv-udocs-import-state]"), /^Request 1 of 1/);
    await waitForText(d.locator("[data-tv-udocs-import-counts]"), "0 of 1 requests answered \u00b7 0 stored \u00b7 0 failed");
    assert.ok(await d.locator("[data-tv-udocs-import-bar]").evaluate((b) => b.hasAttribute("value") && b.value < 100));
    if (SHOTS) await page.screenshot({ path: path.join(SHOTS, "import-progress-check-en-desktop-light.png") });
    // Leaving the page while the request is on its way asks first; staying keeps the import going.
    // The page waits on the question, so it is answered before the script that navigates ends.
    const asked = page.waitForEvent("dialog");
    const leaving = page.evaluate(() => { window.location.href = "/user/documents"; }).catch(() => {});
    const leave = await asked;
    assert.equal(leave.type(), "beforeunload");
    await leave.dismiss();
    await leaving;
    release();
    await d.locator("[data-tv-udocs-import-result]").waitFor();
    assert.ok(await progress.isHidden());
    assert.equal(await d.locator("[data-tv-udocs-import-result]").getAttribute("data-tone"), "warning");
  } finally {
    release();
    await handled.catch(() => {});
    await page.unroute("**/user/document_upload", hold);
  }
});

await step("no script errors on the pages", async () => {
  assert.deepEqual(pageErrors, []);
});

// The check and the summary in each view and language; the Chinese rule
// names the same three levels.
await step("the check and the summary on desktop and phone, light and dark, in both languages", async () => {
  const cookies = (await context.cookies()).filter((c) => c.name !== "lang");
  for (const v of screenshotViews(900)) {
    for (const lang of ["en", "zh-cn"]) {
      const ctx = await browser.newContext({ viewport: v.viewport, colorScheme: v.colorScheme, isMobile: !!v.isMobile,
                                             deviceScaleFactor: v.isMobile ? 2 : 1,
                                             locale: lang === "en" ? "en-US" : "zh-CN" });
      await ctx.addCookies(cookies);
      const p = await ctx.newPage();
      p.on("pageerror", (e) => pageErrors.push(String(e)));
      const d = await openDialog(p);
      await d.locator("[data-tv-udocs-import-target]").selectOption({ index: 1 });
      await d.locator("[data-tv-udocs-import-folder]").setInputFiles(folder);
      await waitForText(d.locator("[data-tv-udocs-import-rule]"), lang === "en" ? /at most 3 levels of folders/ : /最多包含 3 层文件夹/);
      const box = await d.boundingBox();
      assert.ok(box.width <= v.viewport.width, `the dialog is ${box.width}px wide`);
      if (SHOTS) await p.screenshot({ path: path.join(SHOTS, `import-check-${lang}-${v.name}.png`) });
      const answered = p.waitForResponse((r) => new URL(r.url()).pathname === "/user/document_upload");
      await d.locator("[data-tv-udocs-import-start]").click();
      await answered;
      const result = d.locator("[data-tv-udocs-import-result]");
      await result.waitFor();
      assert.equal(await result.getAttribute("data-tone"), "warning");
      assert.equal(await result.locator("[data-tv-udocs-import-group]").count(), 3);
      await result.locator("[data-tv-udocs-import-group] summary").nth(2).click();
      await result.locator("[data-tv-udocs-import-group] li").first().waitFor();
      if (SHOTS) {
        await result.scrollIntoViewIfNeeded();
        await p.screenshot({ path: path.join(SHOTS, `import-summary-${lang}-${v.name}.png`) });
      }
      await ctx.close();
    }
  }
  assert.deepEqual(pageErrors, []);
});

await context.close();
await finish("browser_import_check");
