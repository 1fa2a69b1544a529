// Opens the install address the server printed (with its setup token), goes
// through every step of the wizard in a real browser, lands on the site's
// home page after the self-restart and signs in as the new administrator.
// With TOLVEX_SHOTS_DIR set it first saves screenshots of every step on
// desktop and phone widths, light and dark, in English and Chinese (the final
// step's reply is stubbed there, so only the real walk installs).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { launchBrowser, screenshotViews, solveCaptcha as solveWith, stepRunner, submitAuthForm, waitForText } from "./lib.mjs";

const BASE = process.env.TOLVEX_BASE_URL;
const INSTALL_URL = process.env.TOLVEX_INSTALL_URL;
const SOLVER = process.env.TOLVEX_CAPTCHA_SOLVER;
const DB_NAME = process.env.TOLVEX_DB_NAME;
const SHOTS = process.env.TOLVEX_SHOTS_DIR || "";
assert.ok(BASE && INSTALL_URL && SOLVER && DB_NAME, "TOLVEX_BASE_URL, TOLVEX_INSTALL_URL, TOLVEX_CAPTCHA_SOLVER, TOLVEX_DB_NAME");
assert.match(INSTALL_URL, /\/install\?token=[0-9a-f]{64}$/);

const browser = await launchBrowser();
const { step, finish } = stepRunner(browser);
const solveCaptcha = (page) => solveWith(page, SOLVER);


const visible = (page, sel) => page.locator(sel).waitFor({ state: "visible", timeout: 30000 });

async function throughAgreement(page) {
  await visible(page, "#agreement-text h1");
  await page.check("#agreement-accept");
  await page.click("#agreement-next");
  await visible(page, "#panel-database");
  await page.waitForFunction(() => document.getElementById("db-name").value !== "");
}
async function testDatabase(page) {
  await page.click("#db-test");
  await page.waitForSelector("#db-msg.ok", { timeout: 30000 });
  await page.click("#db-next");
  await visible(page, "#panel-import");
}
async function importTables(page) {
  await page.click("#import-run");
  await page.waitForSelector("#import-msg.ok", { timeout: 30000 });
}

if (SHOTS) {
  await step("screenshots of every step", async () => {
    mkdirSync(SHOTS, { recursive: true });
    const views = screenshotViews(900);
    for (const lang of ["en", "zh-cn"]) {
      for (const v of views) {
        const ctx = await browser.newContext({ viewport: v.viewport, colorScheme: v.colorScheme,
                                               isMobile: !!v.isMobile, deviceScaleFactor: v.isMobile ? 2 : 1 });
        const page = await ctx.newPage();
        // The last step answers from a stub here; the home page "restarts" at once.
        await page.route(/\/api\/install(\?|$)/, (route) => route.fulfill({
          status: 200, contentType: "application/json",
          body: JSON.stringify({ success: true, message: "ok", data: { user_id: 1, username: "chief",
            email: "chief@example.com", database_type: "MySQL", database_name: DB_NAME, site_url: BASE + "/",
            auto_restart: true } }),
        }));
        const shot = (name) => page.screenshot({ path: path.join(SHOTS, `install-${lang}-${name}-${v.name}.png`),
                                                 fullPage: true });
        await page.goto(`${INSTALL_URL}&lang=${lang}`);
        await visible(page, "#agreement-text h1");
        await shot("1-agreement");
        await throughAgreement(page);
        await shot("2-database");
        await testDatabase(page);
        await shot("3-import");
        await importTables(page);
        await shot("3-import-done");
        await page.click("#import-next");
        await page.fill("#admin-username", "chief");
        await page.fill("#admin-email", "chief@example.com");
        await page.fill("#admin-password", "Chief#Pass1");
        await page.fill("#admin-confirm", "Chief#Pass2");
        await page.click("#admin-submit");
        await page.waitForSelector("#admin-msg.bad");
        await shot("4-admin");
        await page.fill("#admin-confirm", "Chief#Pass1");
        await page.route(`${BASE}/`, (route) => route.fulfill({ status: 503, body: "restarting" }));
        await page.click("#admin-submit");
        await visible(page, "#panel-done");
        await shot("5-done-waiting");
        await page.unroute(`${BASE}/`);
        await page.route(`${BASE}/`, (route) => route.fulfill({ status: 200, body: "ok" }));
        await page.waitForSelector("#done-status.ok", { timeout: 30000 });
        await shot("5-done-ready");
        await ctx.close();
      }
    }
  });
}

const suffix = Date.now().toString(36).slice(-5);
const admin = { name: `chief_${suffix}`, email: `chief_${suffix}@example.com`, password: "Chief#Pass1" };
const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
const page = await context.newPage();
const pageErrors = [];
page.on("pageerror", (e) => pageErrors.push(String(e)));

await step("the printed address opens the wizard and drops the token from the address bar", async () => {
  await page.goto(INSTALL_URL);
  await visible(page, "#agreement-text h1");
  assert.equal(new URL(page.url()).search, "");
  assert.equal(await page.isHidden("#token-field"), true, "the token field shows although the address held the token");
  assert.equal(await page.isDisabled("#agreement-next"), true, "next is open before the agreement is accepted");
  // The subtitle counts the steps the bar shows, in both languages, ending
  // in English. Each choice fetches its texts: the test waits for the
  // subtitle in the chosen language and chooses only a language the page
  // is not in, so no reply of an earlier choice is still on its way.
  const steps = await page.locator("#steps li").count();
  const words = { en: ["", "one", "two", "three", "four", "five", "six", "seven"], "zh-cn": ["", "一", "二", "三", "四", "五", "六", "七"] };
  const counted = { en: new RegExp(`\\b${words.en[steps]}\\b`), "zh-cn": new RegExp(words["zh-cn"][steps]) };
  const subtitle = page.locator(".subtitle");
  const opened = /^zh/i.test(await page.getAttribute("html", "lang")) ? "zh-cn" : "en";
  await waitForText(subtitle, counted[opened]);
  for (const lang of opened === "en" ? ["zh-cn", "en"] : ["en"]) {
    await page.selectOption("#lang-select", lang);
    await waitForText(subtitle, counted[lang]);
    assert.equal(await page.getAttribute("html", "lang"), lang === "en" ? "en" : "zh-CN");
  }
  await waitForText(page.locator("h1"), "Install Tolvex");
});

await step("the language picker switches the page's texts in place", async () => {
  await page.selectOption("#lang-select", "zh-cn");
  await waitForText(page.locator("h1"), /安装/);
  await waitForText(page.locator("#agreement-text h1"), /产品协议/);
  await page.selectOption("#lang-select", "en");
  await waitForText(page.locator("h1"), "Install Tolvex");
  await waitForText(page.locator("#agreement-text h1"), /Product Agreement/);
});

await step("agreement and database step with the settings of config.json filled in", async () => {
  // Keyboard only: the box takes the space bar, the button the enter key.
  await page.focus("#agreement-accept");
  await page.keyboard.press("Space");
  await page.focus("#agreement-next");
  await page.keyboard.press("Enter");
  await visible(page, "#panel-database");
  await page.waitForFunction(() => document.getElementById("db-name").value !== "");
  assert.equal(await page.inputValue("#db-name"), DB_NAME);
  assert.equal(await page.inputValue("#db-host"), "127.0.0.1");
  assert.equal(await page.inputValue("#db-pass"), "");
  assert.equal(await page.isVisible("#db-pass-hint"), true);
  await testDatabase(page);
});

await step("tables created, with the record lines shown", async () => {
  await importTables(page);
  const log = await page.textContent("#import-log");
  assert.match(log, /\[1\] ✓ OK: CREATE TABLE tv_users/);
  await page.click("#import-next");
  await visible(page, "#panel-admin");
});

await step("administrator created; the page waits for the restart and then opens the home page", async () => {
  await page.fill("#admin-username", admin.name);
  await page.fill("#admin-email", admin.email);
  await page.fill("#admin-password", "12345");
  await page.fill("#admin-confirm", "12345");
  await page.click("#admin-submit");
  // The rule itself, in the page's language.
  await waitForText(page.locator("#admin-msg.bad"), /The password must be at least 6 characters\./);
  await page.fill("#admin-password", admin.password);
  await page.fill("#admin-confirm", admin.password);
  await page.click("#admin-submit");
  await visible(page, "#panel-done");
  assert.equal(await page.textContent("#done-username"), admin.name);
  // The restart is a fresh start of the binary: slow on a loaded machine.
  await page.waitForSelector("#done-home:not([aria-disabled])", { timeout: 90000 });
  await Promise.all([page.waitForURL(`${BASE}/`), page.click("#done-home")]);
  const res = await page.goto(`${BASE}/`);
  assert.equal(res.status(), 200);
  const inst = await page.goto(`${BASE}/install`);
  assert.equal(new URL(page.url()).pathname, "/", `install page answered ${inst.status()}`);
});


await step("the new administrator signs in", async () => {
  await page.goto(`${BASE}/login`);
  await page.fill("#tv-auth-username", admin.name);
  await page.fill("#tv-auth-password", admin.password);
  await solveCaptcha(page);
  await submitAuthForm(page, (u) => u.pathname !== "/login");
  const cookies = await context.cookies(BASE);
  assert.equal(cookies.find((c) => c.name === "qm_uname").value, admin.name);
  if (SHOTS) await page.screenshot({ path: path.join(SHOTS, "install-after-signin.png"), fullPage: true });
});

await step("the first visit greets without \"back\" and names where to begin; the next one greets back", async () => {
  // The sign-in led to the user centre: that was the first visit.
  assert.equal(new URL(page.url()).pathname, "/user");
  const title = (await page.textContent(".tv-pagehead__title")).trim();
  assert.match(title, /^Welcome, /, title);
  await visible(page, "[data-first-run]");
  assert.equal(await page.getAttribute('[data-first-run-step="category"]', "href"), "/admin/public-categories");
  assert.equal(await page.getAttribute('[data-first-run-step="write"]', "href"), "/user/publish");
  await page.reload();
  assert.match((await page.textContent(".tv-pagehead__title")).trim(), /^Welcome back, /);
});

if (SHOTS) {
  await step("screenshots of the first-run dashboard", async () => {
    const cookies = await context.cookies(BASE);
    for (const lang of ["en", "zh-cn"]) {
      for (const v of screenshotViews(900)) {
        const ctx = await browser.newContext({ viewport: v.viewport, colorScheme: v.colorScheme, isMobile: !!v.isMobile,
                                               deviceScaleFactor: v.isMobile ? 2 : 1,
                                               locale: lang === "en" ? "en-US" : "zh-CN" });
        // A first visit in each: the browser has not shown the overview yet.
        await ctx.addCookies(cookies.filter((c) => c.name !== "tv_uc_seen" && c.name !== "lang")
          .concat([{ name: "lang", value: lang, url: BASE }]));
        const p = await ctx.newPage();
        await p.goto(`${BASE}/user?lang=${lang}`);
        await p.locator("[data-first-run]").waitFor();
        await p.screenshot({ path: path.join(SHOTS, `first-run-${lang}-${v.name}.png`), fullPage: true });
        await ctx.close();
      }
    }
  });
}

await step("no script errors on the pages", async () => {
  assert.deepEqual(pageErrors, []);
});

await finish("browser_install");
