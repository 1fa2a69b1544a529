/* Sign-in and registration forms: loads the captcha picture under a key of
   this page, checks a typed code without using it up, posts the form and
   shows the reply's message, and follows the reply's redirect on success. */
(function () {
  "use strict";

  var form = document.querySelector("[data-tv-auth]");
  if (!form) return;

  var msgBox = form.querySelector("[data-tv-auth-msg]");
  var submit = form.querySelector("[data-tv-auth-submit]");
  var img = form.querySelector("[data-tv-captcha-img]");
  var imgBtn = form.querySelector("[data-tv-captcha-refresh]");
  var keyInput = form.querySelector("[data-tv-captcha-key]");
  var codeInput = form.querySelector("[data-tv-captcha-input]");
  var hint = form.querySelector("[data-tv-captcha-hint]");
  var hintText = hint ? hint.textContent : "";
  var JSON_HEADERS = { "Accept": "application/json", "X-Requested-With": "XMLHttpRequest" };

  function text(name) { return form.getAttribute("data-msg-" + name) || ""; }

  // One captcha key per page: two tabs never replace each other's code.
  var sessionId = (function () {
    var bytes = new Uint8Array(16);
    (window.crypto || window.msCrypto).getRandomValues(bytes);
    var s = "";
    for (var i = 0; i < bytes.length; i++) s += ("0" + bytes[i].toString(16)).slice(-2);
    return "page-" + s;
  })();

  function showMessage(message, kind) {
    if (!msgBox) return;
    msgBox.textContent = message || "";
    msgBox.className = "tv-alert tv-alert--" + (kind || "danger");
    msgBox.hidden = !message;
  }

  function setHint(message, state) {
    if (!hint) return;
    hint.textContent = message || hintText;
    hint.classList.toggle("is-ok", state === "ok");
    hint.classList.toggle("is-bad", state === "bad");
  }

  function loadCaptcha() {
    if (!img || !keyInput) return Promise.resolve();
    if (imgBtn) imgBtn.classList.add("is-loading");
    return fetch("/login?act=captcha", {
      headers: { "Accept": "application/json", "X-Session-ID": sessionId },
      credentials: "same-origin",
      cache: "no-store"
    }).then(function (res) {
      if (!res.ok) throw new Error("captcha " + res.status);
      return res.json();
    }).then(function (reply) {
      if (!reply || !reply.success || !reply.image) throw new Error("captcha reply");
      img.src = reply.image;
      keyInput.value = reply.key || "";
      if (codeInput) codeInput.value = "";
      setHint("", "");
    }).catch(function () {
      setHint(text("captcha-failed"), "bad");
    }).then(function () {
      if (imgBtn) imgBtn.classList.remove("is-loading");
    });
  }

  function postForm(url, params) {
    var headers = { "Content-Type": "application/x-www-form-urlencoded;charset=UTF-8" };
    for (var k in JSON_HEADERS) headers[k] = JSON_HEADERS[k];
    return fetch(url, { method: "POST", headers: headers, body: params.toString(), credentials: "same-origin" })
      .then(function (res) { return window.TV && window.TV.readReply ? window.TV.readReply(res) : res.json(); });
  }

  function captchaParams() {
    var p = new URLSearchParams();
    p.set("captcha", codeInput ? codeInput.value : "");
    p.set("captcha_key", keyInput ? keyInput.value : "");
    return p;
  }

  // Tests the typed code without consuming it.
  function checkCaptcha() {
    return postForm("/login?act=check_captcha", captchaParams());
  }

  // After a refused post: a captcha the post used up (or that expired) is
  // replaced; one still waiting stays, so only the wrong field needs fixing.
  function afterFailure() {
    if (!codeInput || !codeInput.value.trim()) return;
    checkCaptcha().then(function (reply) {
      if (reply && !reply.success && /expired/i.test(reply.message || "")) loadCaptcha();
      else if (reply && !reply.success) { setHint(text("captcha-bad"), "bad"); codeInput.select(); }
    }, function () { loadCaptcha(); });
  }

  // Only local paths are followed.
  function safeTarget(target) {
    if (typeof target !== "string" || target.charAt(0) !== "/" || /^\/[\/\\]/.test(target)) return "/user";
    return target;
  }

  function setBusy(busy) {
    if (!submit) return;
    submit.disabled = busy;
    var label = submit.querySelector("span");
    if (label) {
      if (busy) { submit.setAttribute("data-label", label.textContent); label.textContent = text("working"); }
      else if (submit.getAttribute("data-label")) label.textContent = submit.getAttribute("data-label");
    }
  }

  function markMissing() {
    var first = null;
    Array.prototype.forEach.call(form.querySelectorAll("input[required]"), function (input) {
      var missing = !input.value.trim();
      if (input.type === "password") missing = !input.value;
      input.setAttribute("aria-invalid", missing ? "true" : "false");
      if (missing && !first) first = input;
    });
    return first;
  }

  form.addEventListener("submit", function (e) {
    e.preventDefault();
    var missing = markMissing();
    if (missing) {
      showMessage(text("required"), "warning");
      missing.focus();
      return;
    }
    showMessage("", "");
    setBusy(true);
    postForm(form.getAttribute("action"), new URLSearchParams(new FormData(form)))
      .then(function (reply) {
        if (reply && reply.success) {
          showMessage(reply.message, "success");
          // The console sign-in names its target inside data.
          window.location.assign(safeTarget(reply.redirect || (reply.data && reply.data.redirect)));
          return;
        }
        setBusy(false);
        showMessage((reply && reply.message) || text("network"), "danger");
        afterFailure();
      }, function () {
        setBusy(false);
        showMessage(text("network"), "danger");
      });
  });

  form.addEventListener("input", function (e) {
    if (e.target && e.target.getAttribute("aria-invalid") === "true" && e.target.value) {
      e.target.setAttribute("aria-invalid", "false");
    }
  });

  if (imgBtn) imgBtn.addEventListener("click", function () { loadCaptcha(); if (codeInput) codeInput.focus(); });

  if (codeInput) {
    codeInput.addEventListener("input", function () {
      var v = codeInput.value.trim();
      if (v.length < 4) { setHint("", ""); return; }
      checkCaptcha().then(function (reply) {
        if (codeInput.value.trim() !== v) return;
        if (reply && reply.success) setHint(text("captcha-ok"), "ok");
        else if (reply && /expired/i.test(reply.message || "")) loadCaptcha();
        else setHint(text("captcha-bad"), "bad");
      }, function () {});
    });
  }

  Array.prototype.forEach.call(form.querySelectorAll("[data-tv-reveal]"), function (btn) {
    var input = document.getElementById(btn.getAttribute("data-tv-reveal"));
    if (!input) return;
    btn.addEventListener("click", function () {
      var show = input.type === "password";
      input.type = show ? "text" : "password";
      btn.setAttribute("aria-pressed", show ? "true" : "false");
      var icon = btn.querySelector(".bx");
      if (icon) icon.className = "bx " + (show ? "bx-hide" : "bx-show");
    });
  });

  loadCaptcha();
})();
