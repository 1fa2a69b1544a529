/* Tolvex page behaviour: colour theme, menus, the mobile navigation, the
   restart notice, the cookie banner, the dialog helper and JSON calls that
   carry the admin security token. Exposed as window.TV. */
(function () {
  "use strict";

  var doc = document;
  var root = doc.documentElement;
  var THEME_KEY = "tv-theme";
  var COOKIE_KEY = "tv-cookie-consent";
  var RESTART_KEY = "tv-restart-seen";

  function text(key, fallback) {
    var t = window.TV_I18N;
    return t && typeof t[key] === "string" && t[key] ? t[key] : fallback;
  }

  function store(key, value) {
    try {
      if (value === undefined) return window.localStorage.getItem(key);
      window.localStorage.setItem(key, value);
    } catch (e) { /* storage may be disabled */ }
    return null;
  }

  function each(selector, fn, scope) {
    Array.prototype.forEach.call((scope || doc).querySelectorAll(selector), fn);
  }

  /* Colour theme */
  function currentTheme() {
    return root.getAttribute("data-theme") === "dark" ? "dark" : "light";
  }
  function applyTheme(theme) {
    root.setAttribute("data-theme", theme);
    each("[data-tv-theme-toggle]", function (btn) {
      btn.setAttribute("aria-pressed", theme === "dark" ? "true" : "false");
      var label = theme === "dark" ? text("theme_light", "Light theme") : text("theme_dark", "Dark theme");
      btn.setAttribute("title", label);
    });
  }
  function initTheme() {
    applyTheme(currentTheme());
    each("[data-tv-theme-toggle]", function (btn) {
      btn.addEventListener("click", function () {
        var next = currentTheme() === "dark" ? "light" : "dark";
        store(THEME_KEY, next);
        applyTheme(next);
      });
    });
    if (window.matchMedia) {
      var mq = window.matchMedia("(prefers-color-scheme: dark)");
      var follow = function (e) {
        var saved = store(THEME_KEY);
        if (saved !== "dark" && saved !== "light") applyTheme(e.matches ? "dark" : "light");
      };
      if (mq.addEventListener) mq.addEventListener("change", follow);
    }
  }

  /* Dropdown menus: a button with aria-controls naming a hidden list */
  var openMenu = null;
  function closeMenu(focusButton) {
    if (!openMenu) return;
    openMenu.list.hidden = true;
    openMenu.button.setAttribute("aria-expanded", "false");
    if (focusButton) openMenu.button.focus();
    openMenu = null;
  }
  function initDropdowns() {
    each("[data-tv-dropdown]", function (box) {
      var button = box.querySelector("[aria-controls]");
      if (!button) return;
      var list = doc.getElementById(button.getAttribute("aria-controls"));
      if (!list) return;
      button.addEventListener("click", function (e) {
        e.stopPropagation();
        var wasOpen = openMenu && openMenu.list === list;
        closeMenu(false);
        if (wasOpen) return;
        list.hidden = false;
        button.setAttribute("aria-expanded", "true");
        openMenu = { button: button, list: list };
        var first = list.querySelector("a, button");
        if (first && e.detail === 0) first.focus();
      });
      list.addEventListener("keydown", function (e) {
        if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
        var items = Array.prototype.slice.call(list.querySelectorAll("a, button"));
        var i = items.indexOf(doc.activeElement);
        if (i < 0 || !items.length) return;
        e.preventDefault();
        var next = e.key === "ArrowDown" ? (i + 1) % items.length : (i - 1 + items.length) % items.length;
        items[next].focus();
      });
    });
    doc.addEventListener("click", function (e) {
      if (openMenu && !openMenu.list.contains(e.target)) closeMenu(false);
    });
    doc.addEventListener("keydown", function (e) {
      if (e.key === "Escape") {
        closeMenu(true);
        closeNav();
      }
    });
  }

  /* Mobile navigation: the header menu and the side panels */
  var openNav = null;
  function closeNav() {
    if (!openNav) return;
    openNav.panel.classList.remove("is-open");
    openNav.button.setAttribute("aria-expanded", "false");
    openNav = null;
  }
  function initNavToggles() {
    each("[data-tv-nav-toggle]", function (button) {
      var panel = doc.getElementById(button.getAttribute("aria-controls"));
      if (!panel) return;
      if (!panel.querySelector("li")) {  // nothing to open
        button.hidden = true;
        return;
      }
      button.addEventListener("click", function (e) {
        e.stopPropagation();
        if (openNav && openNav.panel === panel) {
          closeNav();
          return;
        }
        closeNav();
        panel.classList.add("is-open");
        button.setAttribute("aria-expanded", "true");
        openNav = { button: button, panel: panel };
      });
    });
    doc.addEventListener("click", function (e) {
      if (openNav && !openNav.panel.contains(e.target)) closeNav();
    });
  }

  /* The restart notice after an install: hidden once acknowledged */
  function initRestartNotice() {
    each("[data-tv-restart]", function (overlay) {
      var token = overlay.getAttribute("data-tv-restart") || "";
      if (token && store(RESTART_KEY) === token) {
        overlay.hidden = true;
        return;
      }
      var ok = overlay.querySelector("[data-tv-restart-ok]");
      if (ok) {
        ok.focus();
        ok.addEventListener("click", function () {
          if (token) store(RESTART_KEY, token);
          overlay.hidden = true;
        });
      }
    });
  }

  /* Cookie banner */
  function initCookieBanner() {
    each("[data-tv-cookie]", function (banner) {
      if (store(COOKIE_KEY)) return;
      banner.hidden = false;
      each("[data-tv-cookie-choice]", function (btn) {
        btn.addEventListener("click", function () {
          store(COOKIE_KEY, btn.getAttribute("data-tv-cookie-choice"));
          banner.hidden = true;
        });
      }, banner);
    });
  }

  function initBackButtons() {
    each("[data-tv-back]", function (btn) {
      btn.addEventListener("click", function () {
        if (window.history.length > 1) window.history.back();
        else window.location.href = "/";
      });
    });
  }

  /* Dialogs: TV.modal.alert(message[, title]) and TV.modal.confirm(...),
     both returning a Promise (confirm resolves to true or false), and
     TV.modal.offer(message, {href, label}[, title]): a notice whose way on
     is a link (sign in, say) beside Cancel. */
  function showModal(message, title, withCancel, link) {
    var dlg = doc.getElementById("tv-modal");
    if (!dlg || typeof dlg.showModal !== "function") {
      if (link) {
        if (window.confirm(message)) window.location.href = link.href;
        return Promise.resolve(false);
      }
      if (withCancel) return Promise.resolve(window.confirm(message));
      window.alert(message);
      return Promise.resolve(true);
    }
    dlg.querySelector("#tv-modal-title").textContent = title || (withCancel ? text("confirm", "Please confirm") : text("notice", "Notice"));
    dlg.querySelector("#tv-modal-body").textContent = message;
    var cancel = dlg.querySelector("[data-tv-modal-cancel]");
    if (cancel) cancel.hidden = !withCancel && !link;
    var okBtn = dlg.querySelector("[data-tv-modal-ok]");
    var go = dlg.querySelector("[data-tv-modal-link]");
    if (go) {
      go.hidden = !link;
      if (link) { go.href = link.href; go.textContent = link.label; } else go.removeAttribute("href");
    }
    if (okBtn) okBtn.hidden = !!(link && go);
    dlg.returnValue = "";
    return new Promise(function (resolve) {
      dlg.addEventListener("close", function done() {
        dlg.removeEventListener("close", done);
        resolve(dlg.returnValue === "ok");
      });
      dlg.showModal();
      var first = link && go ? go : okBtn;
      if (first) first.focus();
    });
  }

  /* Admin security token: from the csrf-token meta tag */
  function csrfToken() {
    var m = doc.querySelector('meta[name="csrf-token"]');
    return m ? m.getAttribute("content") || "" : "";
  }

  /* A fetch answer as the reply object {success, message, ...}: the
     server's JSON whatever the status (a non-2xx reply is never a success),
     and for an answer that is not JSON a message naming its status. */
  function readReply(res) {
    return res.text().then(function (body) {
      var reply = null;
      try { reply = body ? JSON.parse(body) : null; } catch (e) { reply = null; }
      if (reply && typeof reply === "object" && !Array.isArray(reply)) {
        if (!res.ok) {
          reply.success = false;
          if (!reply.message) reply.message = statusMessage(res);
        }
        return reply;
      }
      return { success: false, message: statusMessage(res), status: res.status };
    });
  }
  function statusMessage(res) {
    var s = String(res.status) + (res.statusText ? " " + res.statusText : "");
    return text("server_error", "The server answered {status}. Please try again.").replace("{status}", s);
  }

  /* JSON calls: TV.api(url, {method, body, form}) resolves to the reply
     object; writes carry X-CSRF-Token on admin pages. */
  function api(url, opts) {
    opts = opts || {};
    var method = (opts.method || (opts.body || opts.form ? "POST" : "GET")).toUpperCase();
    var headers = { "Accept": "application/json", "X-Requested-With": "XMLHttpRequest" };
    var body;
    if (opts.form) {
      body = opts.form instanceof FormData ? opts.form : new URLSearchParams(opts.form);
    } else if (opts.body !== undefined) {
      headers["Content-Type"] = "application/json";
      body = typeof opts.body === "string" ? opts.body : JSON.stringify(opts.body);
    }
    var token = csrfToken();
    if (token && method !== "GET" && method !== "HEAD") headers["X-CSRF-Token"] = token;
    return fetch(url, { method: method, headers: headers, body: body, credentials: "same-origin" })
      .then(function (res) {
        return readReply(res).then(null, function () {
          return { success: false, message: statusMessage(res), status: res.status };
        });
      }, function (err) {
        return { success: false, message: text("network_error", "Network error, please try again."), error: String(err) };
      })
      .then(function (reply) {
        if (reply && reply.success === false && reply.data && reply.data.require_login) {
          window.location.href = reply.data.login_url || "/login?redirect=" + encodeURIComponent(window.location.pathname + window.location.search);
        }
        return reply;
      });
  }

  /* Forms posted from admin pages carry the token in _csrf */
  function initCsrfForms() {
    doc.addEventListener("submit", function (e) {
      var form = e.target;
      var token = csrfToken();
      if (!token || !form || (form.method || "").toLowerCase() !== "post") return;
      if (form.querySelector('input[name="_csrf"]')) return;
      var input = doc.createElement("input");
      input.type = "hidden";
      input.name = "_csrf";
      input.value = token;
      form.appendChild(input);
    }, true);
  }

  function copyText(value) {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      return navigator.clipboard.writeText(value).then(function () { return true; }, function () { return false; });
    }
    return Promise.resolve(false);
  }

  window.TV = {
    api: api,
    readReply: readReply,
    csrfToken: csrfToken,
    copyText: copyText,
    text: text,
    applyTheme: applyTheme,
    modal: {
      alert: function (message, title) { return showModal(message, title, false); },
      confirm: function (message, title) { return showModal(message, title, true); },
      offer: function (message, link, title) { return showModal(message, title, false, link); }
    }
  };

  function init() {
    initTheme();
    initDropdowns();
    initNavToggles();
    initRestartNotice();
    initCookieBanner();
    initBackButtons();
    initCsrfForms();
  }
  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", init);
  else init();
})();
