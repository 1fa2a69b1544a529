// Lists typed by hand in the writer's editor: Enter in a list item starts
// the next item with its marker, and a marker typed right there replaces the
// one put in instead of nesting an empty list ("- a", Enter, "- b" is two
// items). Typing without a marker still continues the list.
import assert from "node:assert/strict";
import { launchBrowser, SEEDED_WRITER, signInTo, stepRunner } from "./lib.mjs";

const BASE = process.env.TOLVEX_BASE_URL;
const SOLVER = process.env.TOLVEX_CAPTCHA_SOLVER;
const browser = await launchBrowser();
const { step, finish } = stepRunner(browser);
const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: "en-US" });
const page = await context.newPage();
const pageErrors = [];
page.on("pageerror", (e) => pageErrors.push(String(e)));

await step("the writer signs in and opens a new document", async () => {
  await signInTo(page, BASE, SOLVER, "/user/document_edit", SEEDED_WRITER);
  await page.locator(".EasyMDEContainer .CodeMirror").waitFor();
});

// Each case is typed key by key into an empty editor; "\n" is the Enter key.
const cases = [
  { typed: "- a\n- b", text: "- a\n- b" },
  { typed: "- a\nb", text: "- a\n- b" },
  { typed: "* a\n* b\n* c", text: "* a\n* b\n* c" },
  { typed: "1. one\n2. two", text: "1. one\n2. two" },
  { typed: "- a\n* b", text: "- a\n* b" },
  { typed: "  - inner\n- next", text: "  - inner\n  - next" },
  { typed: "> - quoted\n- next", text: "> - quoted\n> - next" },
  { typed: "- a\n- - nested", text: "- a\n- - nested" },
  { typed: "- a\nx - y", text: "- a\n- x - y" },
];

await step("a list typed by hand is the list typed", async () => {
  const editor = page.locator(".EasyMDEContainer .CodeMirror");
  for (const c of cases) {
    await page.evaluate(() => document.querySelector(".CodeMirror").CodeMirror.setValue(""));
    await editor.click();
    const lines = c.typed.split("\n");
    for (let i = 0; i < lines.length; i++) {
      if (i > 0) await page.keyboard.press("Enter");
      await page.keyboard.type(lines[i]);
    }
    const value = () => page.evaluate(() => document.querySelector(".CodeMirror").CodeMirror.getValue());
    await page.waitForFunction((want) => document.querySelector(".CodeMirror").CodeMirror.getValue() === want,
                               c.text, { timeout: 10000 }).catch(() => {});
    assert.equal(await value(), c.text, JSON.stringify(c.typed));
  }
});

await step("no script errors on the page", async () => {
  assert.deepEqual(pageErrors, []);
});

await context.close();
await finish("browser_editor_lists");
