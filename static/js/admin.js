/* Admin console screens: the site configuration form (settings, logos,
   favicon, token secret) and the top navigation editor. Every write goes
   through TV.api, which sends the page's security token as X-CSRF-Token;
   uploads put it in the _csrf field as well. */
(function () {
  "use strict";
  var doc = document;

  function t(key, fallback) {
    var m = window.TV_I18N || {};
    return m[key] || fallback || key;
  }
  function $(sel, scope) { return (scope || doc).querySelector(sel); }
  function $all(sel, scope) { return Array.prototype.slice.call((scope || doc).querySelectorAll(sel)); }

  function setStatus(el, ok, message) {
    if (!el) return;
    el.textContent = message || "";
    el.classList.toggle("is-ok", !!ok);
    el.classList.toggle("is-error", !ok);
  }

  function upload(url, field, file, extra) {
    var fd = new FormData();
    fd.append(field, file);
    Object.keys(extra || {}).forEach(function (k) { fd.append(k, extra[k]); });
    fd.append("_csrf", window.TV.csrfToken());
    return window.TV.api(url, { method: "POST", form: fd });
  }

  /* ---- site configuration ---- */
  function initSiteConfig(form) {
    var status = $("[data-tv-status]", form);
    var state = null;

    function fill(cfg) {
      state = cfg;
      $all("[data-app]", form).forEach(function (el) {
        var v = cfg.app[el.getAttribute("data-app")];
        if (el.type === "checkbox") el.checked = !!v;
        else el.value = v === undefined || v === null ? "" : v;
      });
      $("[name=secret]", form).value = cfg.token.secret || "";
      $("[name=expire]", form).value = cfg.token.expire || 3600;
      var sel = $("[name=lang_default]", form);
      sel.innerHTML = "";
      (cfg.language.available || []).forEach(function (code) {
        var o = doc.createElement("option");
        o.value = code;
        o.textContent = (form.getAttribute("data-lang-" + code) || code);
        sel.appendChild(o);
      });
      sel.value = cfg.language.default;
      $("[name=enable_switch]", form).checked = !!cfg.language.enable_switch;
      $("[data-admin-name]", form).textContent = cfg.admin.username || "-";
      showLogo("logo");
      showLogo("user_logo");
    }
    ["logo", "user_logo"].forEach(function (key) {
      $("[data-app=" + key + "_type]", form).addEventListener("change", function (e) {
        var field = $("[data-app=" + key + "]", form);
        if (e.target.value === "text" && field.value.indexOf("/cache/logo/") === 0) field.value = "";
        showLogo(key);
      });
    });

    function showLogo(key) {
      var box = $("[data-logo-preview=" + key + "]", form);
      if (!box) return;
      var path = $("[data-app=" + key + "]", form).value;
      var isImage = $("[data-app=" + key + "_type]", form).value === "image";
      // A text logo is edited as text; an image logo by its upload.
      $("[data-logo-text=" + key + "]", form).hidden = isImage;
      $("[data-logo-image=" + key + "]", form).hidden = !isImage;
      box.innerHTML = "";
      box.textContent = t("admin_no_logo", "-");
      // With a text logo the field holds the text, not an address.
      if (isImage && path.charAt(0) === "/" && path.charAt(1) !== "/") {
        var img = doc.createElement("img");
        img.alt = "";
        img.onload = function () { box.innerHTML = ""; box.appendChild(img); };
        img.src = path + "?t=" + Date.now();
      }
    }

    function collect() {
      var app = Object.assign({}, state.app);
      delete app.user_logo_configured;
      $all("[data-app]", form).forEach(function (el) {
        var key = el.getAttribute("data-app");
        if (el.type === "checkbox") app[key] = el.checked;
        else if (el.type === "number") app[key] = parseInt(el.value, 10) || 0;
        else app[key] = el.value;
      });
      return {
        app: app,
        token: { secret: $("[name=secret]", form).value, expire: parseInt($("[name=expire]", form).value, 10) || 0 },
        language: { "default": $("[name=lang_default]", form).value, enable_switch: $("[name=enable_switch]", form).checked }
      };
    }

    window.TV.api("/admin/site-config-get").then(function (reply) {
      if (reply.success) fill(reply.data.config);
      else setStatus(status, false, reply.message);
    });

    form.addEventListener("submit", function (e) {
      e.preventDefault();
      if (!state) return;
      var btn = $("[type=submit]", form);
      btn.disabled = true;
      window.TV.api("/admin/site-config-save", { body: collect() }).then(function (reply) {
        btn.disabled = false;
        setStatus(status, reply.success, reply.success ? t("saved") : reply.message);
      });
    });

    var gen = $("[data-gen-secret]", form);
    if (gen) gen.addEventListener("click", function () {
      window.TV.api("/admin/site-config-gen-secret").then(function (reply) {
        if (reply.success) {
          $("[name=secret]", form).value = reply.data.secret;
          setStatus(status, true, t("admin_secret_generated", ""));
        } else {
          setStatus(status, false, reply.message);
        }
      });
    });

    $all("[data-logo-upload]", form).forEach(function (input) {
      input.addEventListener("change", function () {
        if (!input.files || !input.files[0]) return;
        var surface = input.getAttribute("data-logo-upload");
        upload("/admin/site-config-logo-upload", "logo", input.files[0], { surface: surface }).then(function (reply) {
          input.value = "";
          if (!reply.success) return setStatus(status, false, reply.message);
          var key = surface === "user" ? "user_logo" : "logo";
          $("[data-app=" + key + "]", form).value = reply.data.logo;
          $("[data-app=" + key + "_type]", form).value = "image";
          showLogo(key);
          setStatus(status, true, t("admin_logo_uploaded", ""));
        });
      });
    });

    var fav = $("[data-favicon-upload]");
    var favImg = $("[data-favicon-preview]");
    var favStatus = $("[data-favicon-status]");
    function showFavicon(href) { if (favImg) { favImg.hidden = false; favImg.src = href; } }
    // No icon file at all: an empty box instead of a broken picture.
    if (favImg) {
      favImg.addEventListener("error", function () { favImg.hidden = true; });
      if (favImg.complete && !favImg.naturalWidth) favImg.hidden = true;
    }
    if (fav) fav.addEventListener("change", function () {
      if (!fav.files || !fav.files[0]) return;
      upload("/admin/favicon-upload", "favicon", fav.files[0]).then(function (reply) {
        fav.value = "";
        setStatus(favStatus, reply.success, reply.message);
        if (reply.success) showFavicon(reply.data.href);
      });
    });
    var favReset = $("[data-favicon-reset]");
    if (favReset) favReset.addEventListener("click", function () {
      window.TV.api("/admin/favicon-clear", { method: "POST", form: {} }).then(function (reply) {
        setStatus(favStatus, reply.success, reply.message);
        if (reply.success) showFavicon(reply.data.href);
      });
    });
  }

  /* ---- top navigation ---- */
  function initNavEditor(box) {
    var rows = $("[data-nav-rows]", box);
    var tmpl = $("[data-nav-template]", box);
    var status = $("[data-tv-status]", box);
    var empty = $("[data-nav-empty]", box);

    function sync() {
      var all = $all(".tv-navrow", rows);
      empty.hidden = all.length > 0;
      all.forEach(function (row, i) {
        $("[data-move=up]", row).disabled = i === 0;
        $("[data-move=down]", row).disabled = i === all.length - 1;
        $all("[data-id-for]", row).forEach(function (el) {
          var id = "nav-" + i + "-" + el.getAttribute("data-id-for");
          var input = $("[data-f=" + el.getAttribute("data-id-for") + "]", row);
          input.id = id;
          el.htmlFor = id;
        });
      });
    }

    function addRow(link) {
      var row = tmpl.content.firstElementChild.cloneNode(true);
      $("[data-f=text]", row).value = link.text || "";
      $("[data-f=url]", row).value = link.url || "";
      $("[data-f=order]", row).value = link.order || 0;
      $("[data-f=visible]", row).checked = link.visible !== false;
      $("[data-f=show_in_user_top]", row).checked = !!link.show_in_user_top;
      $("[data-f=show_in_user_panel]", row).checked = !!link.show_in_user_panel;
      $("[data-f=target]", row).checked = link.target === "_blank";
      rows.appendChild(row);
      sync();
      return row;
    }

    rows.addEventListener("click", function (e) {
      var btn = e.target.closest("button");
      if (!btn) return;
      var row = btn.closest(".tv-navrow");
      if (btn.hasAttribute("data-remove")) row.remove();
      else if (btn.getAttribute("data-move") === "up" && row.previousElementSibling) rows.insertBefore(row, row.previousElementSibling);
      else if (btn.getAttribute("data-move") === "down" && row.nextElementSibling) rows.insertBefore(row.nextElementSibling, row);
      sync();
    });

    $("[data-nav-add]", box).addEventListener("click", function () {
      var n = $all(".tv-navrow", rows).length;
      $("[data-f=text]", addRow({ order: (n + 1) * 10 })).focus();
    });

    window.TV.api("/admin/nav-config-get").then(function (reply) {
      if (!reply.success) return setStatus(status, false, reply.message);
      (reply.data.config.top_nav.links || []).forEach(addRow);
      sync();
    });

    $("[data-nav-save]", box).addEventListener("click", function () {
      var links = $all(".tv-navrow", rows).map(function (row, i) {
        var order = parseInt($("[data-f=order]", row).value, 10);
        return {
          text: $("[data-f=text]", row).value,
          url: $("[data-f=url]", row).value,
          order: isNaN(order) ? i : order,
          visible: $("[data-f=visible]", row).checked,
          show_in_user_top: $("[data-f=show_in_user_top]", row).checked,
          show_in_user_panel: $("[data-f=show_in_user_panel]", row).checked,
          target: $("[data-f=target]", row).checked ? "_blank" : "_self"
        };
      });
      window.TV.api("/admin/nav-config-save", { body: { config: { top_nav: { links: links } } } }).then(function (reply) {
        setStatus(status, reply.success, reply.success ? t("saved") : reply.message);
      });
    });
  }

  function init() {
    var sc = $("[data-site-config]");
    if (sc) initSiteConfig(sc);
    var nav = $("[data-nav-editor]");
    if (nav) initNavEditor(nav);
  }
  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", init);
  else init();
})();
