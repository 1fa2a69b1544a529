// The user centre in a real browser: the sign-in redirect, the overview,
// the profile and password forms through the user API, the favourites list
// and keyboard use. With TOLVEX_SHOTS_DIR set it also saves screenshots of
// the pages on desktop and phone, light and dark, in English and Chinese.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { launchBrowser, screenshotViews, stepRunner } from "../browser/lib.mjs";

const BASE = process.env.TOLVEX_BASE_URL;
const SHOTS = process.env.TOLVEX_SHOTS_DIR || "";
assert.ok(BASE, "TOLVEX_BASE_URL is not set");

// The sessions of seed-user.sql.
const WRITER = { uid: "101", token: "browser-session-writer-0000000000000000000000", name: "writer" };
const NEWCOMER = { uid: "102", token: "browser-session-newcomer-00000000000000000000", name: "newcomer" };

const browser = await launchBrowser();
const { step, finish } = stepRunner(browser);
const pageErrors = [];

async function contextFor(session, options = {}) {
  const ctx = await browser.newContext(options);
  if (session) {
    const host = new URL(BASE).hostname;
    await ctx.addCookies([
      { name: "qm_token", value: session.token, domain: host, path: "/" },
      { name: "qm_uid", value: session.uid, domain: host, path: "/" },
      { name: "qm_uname", value: session.name, domain: host, path: "/" },
    ]);
  }
  return ctx;
}

async function open(ctx, target) {
  const page = await ctx.newPage();
  page.on("pageerror", (err) => pageErrors.push(`${target}: ${err.message}`));
  await page.goto(`${BASE}${target}`);
  return page;
}

await step("a visitor is sent to sign in and the target is kept", async () => {
  const ctx = await contextFor(null);
  const page = await open(ctx, "/user/favorites?x=1");
  const url = new URL(page.url());
  assert.equal(url.pathname, "/login");
  assert.equal(url.searchParams.get("redirect"), "/user/favorites?x=1");
  await ctx.close();
});

const writer = await contextFor(WRITER);

await step("the overview shows the counters", async () => {
  const page = await open(writer, "/user");
  assert.equal(await page.textContent("[data-stat=documents]"), "3");
  assert.equal(await page.textContent("[data-stat=published]"), "1");
  assert.equal(await page.textContent("[data-stat=pending]"), "2");
  assert.equal(await page.textContent("[data-stat=views]"), "1283");
  assert.equal(await page.textContent("[data-stat=favorites]"), "3");
  assert.equal(await page.getAttribute('a.tv-side__link[href="/user"]', "aria-current"), "page");
  await page.close();
});

await step("the skip link and the side navigation work from the keyboard", async () => {
  const page = await open(writer, "/user");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.className), "tv-skip");
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => document.activeElement.id), "tv-main");
  await page.focus('a.tv-side__link[href="/user/profile"]');
  await Promise.all([page.waitForURL(/\/user\/profile$/), page.keyboard.press("Enter")]);
  await page.close();
});

await step("the favourites list is drawn newest first", async () => {
  const page = await open(writer, "/user/favorites");
  await page.waitForSelector("[data-uc-list] li");
  const titles = await page.$$eval("[data-uc-list] .tv-uc-fav__title", (els) => els.map((e) => e.textContent));
  assert.equal(titles.length, 3);
  assert.equal(titles[0], "升级指南");
  // The writer's draft is not readable on the site: its entry stays, without its title.
  assert.equal(titles[1], "This document is no longer available");
  assert.equal(titles[2], "Installing the server");
  const href = await page.getAttribute("[data-uc-list] a.tv-uc-fav__title", "href");
  assert.ok(href.startsWith("/guides/"), href);
  assert.ok(await page.isHidden("[data-uc-empty]"));
  await page.close();
});

await step("a user without favourites sees the empty state", async () => {
  const ctx = await contextFor(NEWCOMER);
  const page = await open(ctx, "/user/favorites");
  await page.waitForSelector("[data-uc-empty]:not([hidden])");
  assert.ok(await page.isHidden("[data-uc-list]"));
  await ctx.close();
});

await step("the profile form reports refusals and saves", async () => {
  const page = await open(writer, "/user/profile");
  await page.fill("#tv-uc-nickname", "Bad nick!");
  await page.click("form[data-uc-form=profile] [type=submit]");
  await page.waitForSelector("form[data-uc-form=profile] .tv-alert--danger");
  assert.match(await page.textContent("[data-uc-status]"), /nickname needs 2 to 20/);
  await page.fill("#tv-uc-nickname", "Scribe_7");
  await page.click("form[data-uc-form=profile] [type=submit]");
  await page.waitForSelector("form[data-uc-form=profile] .tv-alert--success");
  await page.reload();
  assert.equal(await page.inputValue("#tv-uc-nickname"), "Scribe_7");
  await page.close();
});

await step("the password form checks the repeat, then changes the password", async () => {
  const page = await open(writer, "/user/password");
  await page.fill("#tv-uc-old", "Reader#Pass1");
  await page.fill("#tv-uc-new", "Better#Pass2");
  await page.fill("#tv-uc-confirm", "Better#Pass3");
  await page.keyboard.press("Enter");
  await page.waitForSelector("form[data-uc-form=password] .tv-alert--danger");
  await page.fill("#tv-uc-confirm", "Better#Pass2");
  await page.keyboard.press("Enter");
  await page.waitForSelector("form[data-uc-form=password] .tv-alert--success");
  assert.equal(await page.inputValue("#tv-uc-old"), "");
  const token = (await writer.cookies()).find((c) => c.name === "qm_token");
  assert.notEqual(token.value, WRITER.token);
  // The new session keeps the user signed in.
  await page.goto(`${BASE}/user`);
  assert.equal(new URL(page.url()).pathname, "/user");
  await page.close();
});

await step("no script errors on the pages", async () => {
  assert.deepEqual(pageErrors, []);
});

if (SHOTS) {
  await step("screenshots", async () => {
    mkdirSync(SHOTS, { recursive: true });
    const session = { uid: WRITER.uid, name: WRITER.name,
                      token: (await writer.cookies()).find((c) => c.name === "qm_token").value };
    const views = screenshotViews();
    const pages = ["/user", "/user/profile", "/user/password", "/user/favorites", "/dashboard"];
    for (const lang of ["en", "zh-CN"]) {
      for (const v of views) {
        const ctx = await contextFor(session, { viewport: v.viewport, colorScheme: v.colorScheme, isMobile: !!v.isMobile,
                                                deviceScaleFactor: v.isMobile ? 2 : 1, locale: lang });
        for (const target of pages) {
          const p = await open(ctx, target);
          if (target.endsWith("favorites")) await p.waitForSelector("[data-uc-list] li");
          const name = target.replace(/^\//, "").replace(/\//g, "-");
          await p.screenshot({ path: path.join(SHOTS, `${name}-${lang}-${v.name}.png`), fullPage: true });
          await p.close();
        }
        if (v.isMobile) {
          const p = await open(ctx, "/user");
          await p.click("[data-tv-nav-toggle]");
          // The panel slides in; wait until it stands still at the edge.
          await p.waitForFunction(() => document.getElementById("tv-side").getBoundingClientRect().left >= 0);
          await p.screenshot({ path: path.join(SHOTS, `user-menu-${lang}-${v.name}.png`) });
          await p.close();
        }
        await ctx.close();
      }
    }
  });
}

await writer.close();
await finish("browser_user_centre");
