/* User centre page scripts: the profile and password forms post to the
   user API and show its answer in the form's status line; the favourites
   list is fetched from the user API and drawn with text nodes only. */
(function () {
  "use strict";

  function setStatus(el, text, kind) {
    if (!el) return;
    el.textContent = text || "";
    el.className = "tv-uc-status" + (text ? " tv-alert tv-alert--" + (kind || "info") : "");
  }

  function replyMessage(body, fallback) {
    if (body && typeof body.message === "string" && body.message) return body.message;
    if (body && body.data) {
      if (typeof body.data === "string") return body.data;
      if (typeof body.data.message === "string") return body.data.message;
    }
    return fallback;
  }

  function readJSON(res) {
    return res.text().then(function (t) {
      try { return JSON.parse(t); } catch (e) { return null; }
    });
  }

  function initForm(form) {
    var status = form.querySelector("[data-uc-status]");
    form.addEventListener("submit", function (e) {
      e.preventDefault();
      var confirm = form.querySelector("[data-uc-confirm]");
      if (confirm) {
        var fresh = form.elements["new_password"];
        if (fresh && fresh.value !== confirm.value) {
          setStatus(status, form.getAttribute("data-uc-mismatch"), "danger");
          confirm.focus();
          return;
        }
      }
      var params = new URLSearchParams();
      Array.prototype.forEach.call(form.elements, function (el) {
        if (!el.name || el.disabled || el.hasAttribute("data-uc-confirm") || el.name === "username" && el.hidden) return;
        params.append(el.name, el.name.indexOf("password") >= 0 ? el.value : el.value.trim());
      });
      var button = form.querySelector("[type=submit]");
      if (button) button.disabled = true;
      fetch(form.getAttribute("action"), {
        method: "POST",
        credentials: "same-origin",
        headers: { "Content-Type": "application/x-www-form-urlencoded", "X-Requested-With": "XMLHttpRequest" },
        body: params.toString()
      }).then(function (res) {
        return readJSON(res).then(function (body) {
          var ok = res.ok && body && body.success === true;
          setStatus(status, replyMessage(body, res.statusText || String(res.status)), ok ? "success" : "danger");
          if (ok && form.getAttribute("data-uc-form") === "password") form.reset();
        });
      }).catch(function () {
        setStatus(status, form.getAttribute("data-uc-network") || "Network error", "danger");
      }).then(function () {
        if (button) button.disabled = false;
      });
    });
  }

  function el(tag, cls, text) {
    var n = document.createElement(tag);
    if (cls) n.className = cls;
    if (text !== undefined && text !== null) n.textContent = String(text);
    return n;
  }

  function metaItem(icon, label, value) {
    var s = el("span");
    var i = el("i", "bx " + icon);
    i.setAttribute("aria-hidden", "true");
    s.appendChild(i);
    s.appendChild(document.createTextNode(label + " " + value));
    return s;
  }

  // Only local addresses become links.
  function safeHref(url) {
    return typeof url === "string" && url.charAt(0) === "/" && url.charAt(1) !== "/" && url.charAt(1) !== "\\" ? url : "";
  }

  function drawFavorite(box, f) {
    var li = el("li", "tv-uc-fav");
    if (f.available === false) {
      li.className += " tv-uc-fav--gone";
      li.appendChild(el("span", "tv-uc-fav__title", box.getAttribute("data-uc-unavailable") || ""));
      var gone = el("div", "tv-uc-fav__meta");
      if (f.created_at_str) gone.appendChild(metaItem("bx-time-five", box.getAttribute("data-uc-saved"), f.created_at_str));
      li.appendChild(gone);
      return li;
    }
    var href = safeHref(f.url);
    var title = el(href ? "a" : "span", "tv-uc-fav__title", f.title || f.short_id || "#" + f.document_id);
    if (href) title.href = href;
    li.appendChild(title);
    if (f.description) li.appendChild(el("p", "tv-uc-fav__desc", f.description));
    var meta = el("div", "tv-uc-fav__meta");
    if (f.category) {
      var cat = safeHref(f.category_url);
      var c = el(cat ? "a" : "span", "", f.category);
      if (cat) c.href = cat;
      meta.appendChild(c);
    }
    if (f.project_name && f.project_name !== f.category) meta.appendChild(el("span", "", f.project_name));
    meta.appendChild(metaItem("bx-show", box.getAttribute("data-uc-views"), f.view_count || 0));
    meta.appendChild(metaItem("bx-like", box.getAttribute("data-uc-likes"), f.like_count || 0));
    if (f.created_at_str) meta.appendChild(metaItem("bx-time-five", box.getAttribute("data-uc-saved"), f.created_at_str));
    li.appendChild(meta);
    return li;
  }

  function initFavorites(box) {
    var status = box.querySelector("[data-uc-status]");
    var list = box.querySelector("[data-uc-list]");
    var empty = box.querySelector("[data-uc-empty]");
    fetch(box.getAttribute("data-uc-favorites"), { credentials: "same-origin", headers: { "X-Requested-With": "XMLHttpRequest" } })
      .then(function (res) {
        return readJSON(res).then(function (body) {
          if (!res.ok || !body || body.success !== true) {
            setStatus(status, replyMessage(body, res.statusText || String(res.status)), "danger");
            return;
          }
          setStatus(status, "");
          var items = Array.isArray(body.data) ? body.data : [];
          if (!items.length) { empty.hidden = false; return; }
          items.forEach(function (f) { list.appendChild(drawFavorite(box, f)); });
          list.hidden = false;
        });
      })
      .catch(function () { setStatus(status, box.getAttribute("data-uc-network") || "Network error", "danger"); });
  }

  function init() {
    Array.prototype.forEach.call(document.querySelectorAll("form[data-uc-form]"), initForm);
    Array.prototype.forEach.call(document.querySelectorAll("[data-uc-favorites]"), initFavorites);
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init);
  else init();
})();
