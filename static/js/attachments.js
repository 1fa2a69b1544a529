/* The attachment managers (user centre and admin console): selection, bulk
   deletion, deletion of unused attachments, moving to a group, group
   editing and the detail dialog. Endpoints come from data-att-* attributes
   of the page; writes go through TV.api (the admin token goes with them). */
(function () {
  "use strict";
  var doc = document;
  function $(sel, scope) { return (scope || doc).querySelector(sel); }
  function $all(sel, scope) { return Array.prototype.slice.call((scope || doc).querySelectorAll(sel)); }

  function init(page) {
    var flash = $("[data-att-flash]", page);
    var all = $("[data-att-all]", page);
    var delBtn = $("[data-att-delete-selected]", page);
    var moveBtn = $("[data-att-move]", page);
    var moveTarget = $("[data-att-move-target]", page);
    var unrefBtn = $("[data-att-delete-unref]", page);
    var dialog = $("[data-att-dialog]", page);
    var attr = function (n) { return page.getAttribute("data-att-" + n) || ""; };

    function say(ok, message) {
      if (!flash) return;
      flash.hidden = !message;
      flash.textContent = message || "";
      flash.classList.toggle("is-error", !ok);
    }
    function picks() { return $all("[data-att-pick]:checked", page); }
    function refresh() {
      var n = picks().length;
      if (delBtn) delBtn.disabled = n === 0;
      if (moveBtn) moveBtn.disabled = n === 0 || !moveTarget || moveTarget.value === "";
      if (all) {
        var boxes = $all("[data-att-pick]", page);
        all.checked = boxes.length > 0 && n === boxes.length;
        all.indeterminate = n > 0 && n < boxes.length;
      }
    }
    function after(reply, reload) {
      say(reply && reply.success, (reply && reply.message) || attr("network"));
      if (reply && reply.success && reload) setTimeout(function () { window.location.reload(); }, 700);
    }
    function post(url, body) { return window.TV.api(url, { method: "POST", body: body || {} }); }

    if (all) all.addEventListener("change", function () {
      $all("[data-att-pick]", page).forEach(function (b) { b.checked = all.checked; });
      refresh();
    });
    $all("[data-att-pick]", page).forEach(function (b) { b.addEventListener("change", refresh); });
    if (moveTarget) moveTarget.addEventListener("change", refresh);

    if (delBtn) delBtn.addEventListener("click", function () {
      var ids = picks().map(function (b) { return parseInt(b.value, 10); });
      if (!ids.length || !window.confirm(attr(ids.length === 1 ? "confirm-delete-one" : "confirm-delete").replace("%d", ids.length))) return;
      delBtn.disabled = true;
      post(attr("delete"), { ids: ids }).then(function (r) {
        after(r, true);
        refresh();
        // The image host kept some files: their records stay unless forgotten.
        if (r && r.data && r.data.remote_fail_count > 0 && attr("confirm-forget") && window.confirm(attr("confirm-forget"))) {
          post(attr("delete"), { ids: ids, forget_remote: true }).then(function (r2) { after(r2, true); });
        }
      });
    });
    if (unrefBtn) unrefBtn.addEventListener("click", function () {
      if (!window.confirm(attr("confirm-unref"))) return;
      unrefBtn.disabled = true;
      post(attr("unref")).then(function (r) { after(r, true); unrefBtn.disabled = false; });
    });
    if (moveBtn) moveBtn.addEventListener("click", function () {
      var keys = picks().map(function (b) { return b.closest("[data-att-key]").getAttribute("data-att-key"); });
      if (!keys.length || moveTarget.value === "") return;
      post(attr("assign"), { attach_keys: keys, group_id: parseInt(moveTarget.value, 10) }).then(function (r) { after(r, true); });
    });

    var groupNew = $("[data-att-group-new]", page);
    if (groupNew) groupNew.addEventListener("click", function () {
      var name = window.prompt(attr("group-prompt"), "");
      if (name === null || !name.trim()) return;
      post(attr("group-create"), { name: name }).then(function (r) { after(r, true); });
    });
    $all("[data-att-group]", page).forEach(function (li) {
      var id = parseInt(li.getAttribute("data-att-group"), 10);
      var rename = $("[data-att-group-rename]", li), remove = $("[data-att-group-remove]", li);
      if (rename) rename.addEventListener("click", function () {
        var name = window.prompt(attr("group-prompt"), li.getAttribute("data-att-group-name") || "");
        if (name === null || !name.trim()) return;
        post(attr("group-update"), { id: id, name: name, sort_order: parseInt(li.getAttribute("data-att-group-sort") || "0", 10) })
          .then(function (r) { after(r, true); });
      });
      if (remove) remove.addEventListener("click", function () {
        if (!window.confirm(attr("confirm-group-delete"))) return;
        post(attr("group-delete"), { id: id }).then(function (r) { after(r, true); });
      });
    });

    /* ---- detail dialog ---- */
    function row(dl, label, value, html) {
      if (value === undefined || value === null || value === "") return;
      var dt = doc.createElement("dt"), dd = doc.createElement("dd");
      dt.textContent = label;
      if (html) dd.appendChild(html); else dd.textContent = String(value);
      dl.appendChild(dt);
      dl.appendChild(dd);
    }
    function link(href, text) {
      var a = doc.createElement("a");
      a.href = href;
      a.textContent = text || href;
      a.target = "_blank";
      a.rel = "noopener noreferrer";
      return a;
    }
    function safeHref(u) { return /^(https?:)?\/\//i.test(u) || /^\/(?!\/)/.test(u) ? u : ""; }
    function show(data) {
      var body = $("[data-att-dialog-body]", dialog);
      var L = function (k) { return body.getAttribute("data-l-" + k) || k; };
      $("[data-att-dialog-title]", dialog).textContent = data.filename || "";
      body.textContent = "";
      if (data.has_preview_flag) {
        var img = doc.createElement("img");
        img.className = "tv-att-dialog__preview";
        img.alt = "";
        img.src = attr("thumb") ? attr("thumb") + "?id=" + encodeURIComponent(data.id) + "&size=800" : safeHref(data.preview_url);
        body.appendChild(img);
      }
      var dl = doc.createElement("dl");
      dl.className = "tv-att-dl";
      row(dl, L("size"), data.size_human);
      row(dl, L("kind"), data.kind_label);
      row(dl, L("status"), data.status_label);
      row(dl, L("driver"), data.driver);
      row(dl, L("ref"), data.is_referenced ? L("use") : L("unused"));
      if (data.document_title) row(dl, L("document"), data.document_title, safeHref(data.document_url) ? link(data.document_url, data.document_title) : null);
      row(dl, L("project"), data.project_name);
      row(dl, L("group"), data.group_name);
      if (data.username && body.hasAttribute("data-l-uploader")) row(dl, L("uploader"), data.username);
      var key = doc.createElement("code");
      key.textContent = data.attach_key || "";
      row(dl, L("key"), data.attach_key, key);
      if (safeHref(data.open_url)) row(dl, L("open"), data.open_url, link(data.open_url));
      if (safeHref(data.embed_url) && data.embed_url !== data.open_url) row(dl, L("embed"), data.embed_url, link(data.embed_url));
      row(dl, L("created"), data.created_at_str);
      row(dl, L("updated"), data.updated_at_str);
      body.appendChild(dl);
      if (dialog.showModal) dialog.showModal(); else dialog.setAttribute("open", "");
    }
    $all("[data-att-detail]", page).forEach(function (btn) {
      btn.addEventListener("click", function () {
        window.TV.api(attr("get") + "?id=" + encodeURIComponent(btn.getAttribute("data-att-detail"))).then(function (r) {
          if (r && r.success && r.data) show(r.data); else say(false, (r && r.message) || attr("network"));
        });
      });
    });
    var close = dialog && $("[data-att-dialog-close]", dialog);
    if (close) close.addEventListener("click", function () { if (dialog.close) dialog.close(); else dialog.removeAttribute("open"); });
    refresh();
  }

  function boot() { $all("[data-att-page]").forEach(init); }
  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", boot); else boot();
})();
