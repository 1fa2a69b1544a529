// Shared by the browser tests: Debian's chromium through playwright-core, a
// step runner that reports every step and fails the run at the end, and the
// captcha of the sign-in form read back with the captcha_solve helper.
import { execFileSync } from "node:child_process";
import { chromium } from "playwright-core";

// With scrollbars true the pages get classic scrollbars, as on a desktop
// without overlay scrollbars: headless Chromium hides them by default, and a
// page whose scrollbar comes and goes then moves nothing in a test.
export async function launchBrowser({ scrollbars = false } = {}) {
  return chromium.launch({
    executablePath: process.env.TOLVEX_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    ignoreDefaultArgs: scrollbars ? ["--hide-scrollbars"] : [],
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
}

// The four views the screenshots are taken in: desktop and phone, light and
// dark (the desktop height varies with the screens a test shows).
export function screenshotViews(desktopHeight = 860) {
  return [
    { name: "desktop-light", viewport: { width: 1280, height: desktopHeight }, colorScheme: "light" },
    { name: "desktop-dark", viewport: { width: 1280, height: desktopHeight }, colorScheme: "dark" },
    { name: "phone-light", viewport: { width: 390, height: 844 }, colorScheme: "light", isMobile: true },
    { name: "phone-dark", viewport: { width: 390, height: 844 }, colorScheme: "dark", isMobile: true },
  ];
}

// step(name, fn) runs one check and goes on after a failure; finish(name)
// closes the browser and exits non-zero when any step failed.
export function stepRunner(browser) {
  let failures = 0;
  return {
    async step(name, fn) {
      try {
        await fn();
        console.log(`ok - ${name}`);
      } catch (err) {
        failures++;
        console.log(`not ok - ${name}\n${err && err.stack ? err.stack : err}`);
      }
    },
    async finish(name) {
      await browser.close();
      if (failures) {
        console.log(`${failures} step(s) failed`);
        process.exit(1);
      }
      console.log(`${name}: all steps passed`);
    },
  };
}

// Waits until the first element the locator finds reads expected (a string:
// its whole text, white space at its ends aside; a RegExp: a match) and
// returns that text. A text an event changes is read through this, so the
// test reads the text the event leads to, not the one before it; a time-out
// names the text the element still holds.
export async function waitForText(locator, expected, timeout = 30000) {
  const want = typeof expected === "string"
    ? new RegExp(`^\\s*${expected.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\\s*$`)
    : expected;
  const first = locator.first();
  try {
    await first.filter({ hasText: want }).waitFor({ state: "attached", timeout });
  } catch (err) {
    const seen = await first.textContent({ timeout: 1000 }).catch(() => null);
    throw new Error(`${first} did not come to read ${want} within ${timeout} ms; it reads ${JSON.stringify(seen)}`);
  }
  return (await first.textContent()).trim();
}

// The captcha picture of the page (a data URL), once it differs from previous.
export async function captchaImage(page, previous = "") {
  const handle = await page.waitForFunction((prev) => {
    const img = document.querySelector("[data-tv-captcha-img]");
    const src = img && img.getAttribute("src");
    return src && src.startsWith("data:image/png;base64,") && src !== prev ? src : null;
  }, previous, { timeout: 30000 });
  return handle.jsonValue();
}

// The server allows five comparisons per captcha: the checks below, the
// page's own check when the code is typed and the form's use together. So
// at most three candidates are checked per picture; past them the page is
// asked for a new one.
const CHECKS_PER_PICTURE = 3;

// Reads the page's captcha with the solver, checks its candidates through the
// check action and fills in the one that matches: { image, code, key }.
export async function solveCaptcha(page, solver) {
  let previous = "";
  const tried = [];
  for (let picture = 0; picture < 8; picture++) {
    const image = await captchaImage(page, previous);
    const candidates = execFileSync(solver, { input: image }).toString().split("\n").filter(Boolean);
    const key = await page.inputValue("[data-tv-captcha-key]");
    for (const code of candidates.slice(0, CHECKS_PER_PICTURE)) {
      const reply = await page.evaluate(async ({ code, key }) => {
        const body = new URLSearchParams({ captcha: code, captcha_key: key });
        const res = await fetch("/login?act=check_captcha", { method: "POST", body });
        return res.json();
      }, { code, key });
      if (reply.success) {
        await page.fill("[data-tv-captcha-input]", code);
        return { image, code, key };
      }
    }
    tried.push(candidates.join(","));
    previous = image;
    await page.click("[data-tv-captcha-refresh]");
  }
  throw new Error(`no captcha candidate matched: ${tried.join(" / ")}`);
}

// Sends the sign-in or registration form and waits for the page it leads to
// (where(url) holds). A refusal the form shows ends the wait at once, with
// the form's message in the error, instead of a bare time-out.
export async function submitAuthForm(page, where, timeout = 30000) {
  const refused = page.locator("[data-tv-auth-msg].tv-alert--danger, [data-tv-auth-msg].tv-alert--warning");
  const navigated = page.waitForURL(where, { timeout }).then(() => null);
  await page.click("[data-tv-auth-submit]");
  const shown = refused.waitFor({ state: "visible", timeout }).then(async () => (await refused.textContent()).trim());
  const message = await Promise.race([navigated, shown]);
  if (message !== null) throw new Error(`the form refused: ${message}`);
}

// Runs act and returns the JSON answer of the first POST it sends to a path
// where(pathname) holds for (any path by default). The body is read on its
// way to the page, so a page that reloads itself right after the answer
// cannot take it away before the test reads it. Other requests pass on
// untouched, and the route goes only once the POSTs it holds are answered:
// the browser sends on a request whose route is removed under it (a live
// preview sent meanwhile), and its held answer would have nowhere to go.
export async function postAnswerOf(page, act, where = () => true) {
  let settle;
  const answered = new Promise((resolve) => { settle = resolve; });
  const held = new Set();
  let closing = false;
  const handler = (route) => {
    const request = route.request();
    if (closing || request.method() !== "POST" || !where(new URL(request.url()).pathname)) return route.fallback();
    const job = (async () => {
      const response = await route.fetch();
      const body = await response.text();
      await route.fulfill({ response, body });
      settle(body);
    })();
    held.add(job);
    return job.finally(() => held.delete(job));
  };
  await page.route("**/*", handler);
  try {
    await act();
    return JSON.parse(await answered);
  } finally {
    closing = true;
    while (held.size) await Promise.allSettled([...held]);
    await page.unroute("**/*", handler);
  }
}

// The seeded administrator of seed-admin.sql, and the writer the writing
// tests' seeds add.
export const SEEDED_ADMIN = { name: "siteadmin", password: "Admin#Pass1" };
export const SEEDED_WRITER = { name: "writer", password: "Writer#Pass1" };

// Opens a screen as a visitor, which lands on the sign-in page with the
// screen as its target, signs in as user and waits for the screen. Returns
// the sign-in page's address as it was shown.
export async function signInTo(page, base, solver, screen, user) {
  await page.goto(`${base}${screen}`);
  const shown = new URL(page.url());
  await page.fill("#tv-auth-username", user.name);
  await page.fill("#tv-auth-password", user.password);
  await solveCaptcha(page, solver);
  await submitAuthForm(page, (u) => u.pathname === screen);
  return shown;
}

// signInTo a console screen as the seeded administrator.
export async function signInToConsole(page, base, solver, screen) {
  return signInTo(page, base, solver, screen, SEEDED_ADMIN);
}
