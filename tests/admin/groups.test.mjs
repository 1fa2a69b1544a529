// The console's groups screen in the browser, signed in through the seeded
// session of seed-groups.sql: group names break only between words (on
// desktop and phone, light and dark, English and Chinese), and the edit
// dialog fills in a seed group's name and description as its card shows
// them. With TOLVEX_SHOTS_DIR set it also saves screenshots of the screen
// and of the dialog in every view.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { launchBrowser, screenshotViews, stepRunner } from "../browser/lib.mjs";

const BASE = process.env.TOLVEX_BASE_URL;
const SHOTS = process.env.TOLVEX_SHOTS_DIR || "";
assert.ok(BASE, "TOLVEX_BASE_URL is not set");
const HOST = new URL(BASE).hostname;
const TOKEN = "groups-browser-token-0001";
const COOKIES = [
  { name: "qm_token", value: TOKEN, domain: HOST, path: "/" },
  { name: "qm_uid", value: "2", domain: HOST, path: "/" },
  { name: "qm_uname", value: "siteadmin", domain: HOST, path: "/" },
  { name: "qm_admin_token", value: TOKEN, domain: HOST, path: "/admin" },
  { name: "qm_admin_uid", value: "2", domain: HOST, path: "/admin" },
];

const browser = await launchBrowser();
const { step, finish } = stepRunner(browser);
if (SHOTS) mkdirSync(SHOTS, { recursive: true });

// The places where a group name's text wraps inside a word: the index of
// the first character of each new line whose neighbours are both letters of
// a word (Chinese text may wrap between any two characters).
function midWordBreaks() {
  const out = [];
  for (const el of document.querySelectorAll(".tv-group__name")) {
    const node = el.firstChild;
    if (!node || node.nodeType !== Node.TEXT_NODE) continue;
    const s = node.textContent;
    let top = null;
    for (let i = 0; i < s.length; i++) {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const rect = range.getClientRects()[0];
      if (!rect || rect.width === 0) continue;
      if (top !== null && rect.top > top + 2 && /\S/.test(s[i - 1]) && /\S/.test(s[i]) &&
          !/[\u3000-\u9fff]/.test(s[i - 1] + s[i]))
        out.push(`${s} at ${i}`);
      top = rect.top;
    }
  }
  return out;
}

const LANGS = [
  { locale: "en-US", tag: "en", admin: "Administrators", registered: "Registered users",
    registeredDesc: "Users who registered themselves" },
  { locale: "zh-CN", tag: "zh-cn", admin: "管理员", registered: "注册用户", registeredDesc: "自行注册的用户" },
];

for (const lang of LANGS) {
  for (const view of screenshotViews()) {
    await step(`${lang.tag} ${view.name}: names break between words, the dialog shows the names of the cards`, async () => {
      const ctx = await browser.newContext({ viewport: view.viewport, colorScheme: view.colorScheme,
                                             isMobile: !!view.isMobile, locale: lang.locale });
      await ctx.addCookies(COOKIES);
      const page = await ctx.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      try {
        await page.goto(`${BASE}/admin/groups`);
        const names = await page.locator(".tv-group__name").allTextContents();
        assert.ok(names.includes(lang.admin), `cards: ${names}`);
        assert.ok(names.includes(lang.registered), `cards: ${names}`);
        assert.deepEqual(await page.evaluate(midWordBreaks), []);
        if (SHOTS) await page.screenshot({ path: path.join(SHOTS, `groups-${lang.tag}-${view.name}.png`), fullPage: true });

        for (const [id, name, desc] of [["4", lang.registered, lang.registeredDesc], ["1", lang.admin, null]]) {
          await page.click(`[data-group-edit="${id}"]`);
          await page.locator("#tv-group-dialog[open]").waitFor();
          await page.waitForFunction((want) => document.querySelector("#gf-name").value === want, name);
          if (desc) assert.equal(await page.inputValue("#gf-desc"), desc);
          if (SHOTS && id === "4")
            await page.screenshot({ path: path.join(SHOTS, `groups-dialog-${lang.tag}-${view.name}.png`) });
          await page.click("#tv-group-dialog [data-dialog-close] >> nth=0");
          await page.waitForFunction(() => !document.querySelector("#tv-group-dialog").open);
        }
        assert.deepEqual(errors, []);
      } finally {
        await ctx.close();
      }
    });
  }
}

await finish("groups");
