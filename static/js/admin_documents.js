/* The document screens of the admin console: row selection with the
   select-all box, the batch actions (status, move, delete, restore, purge),
   the status toggle, the editor dialog, and the HTML cache rebuild, which
   repeats its request batch by batch until the server reports done.
   Writes go through TV.api, which sends the page's security token. */
(function () {
  "use strict";
  var doc = document;

  function t(key, fallback) { return window.TV.text(key, fallback || key); }
  function $(sel, scope) { return (scope || doc).querySelector(sel); }
  function $all(sel, scope) { return Array.prototype.slice.call((scope || doc).querySelectorAll(sel)); }
  function fill(text, values) {
    return String(text).replace(/\{(\w+)\}/g, function (m, k) { return values[k] !== undefined ? values[k] : m; });
  }
  function setStatus(el, ok, message) {
    if (!el) return;
    el.textContent = message || "";
    el.classList.toggle("is-ok", !!ok);
    el.classList.toggle("is-error", !ok);
  }
  function after(reply) {
    if (reply.success) {
      window.TV.modal.alert(reply.message).then(function () { window.location.reload(); });
    } else {
      window.TV.modal.alert(reply.message);
    }
  }

  /* Selection: the boxes of the rows, the select-all box and the buttons
     that need a selection. */
  function initSelection(box) {
    var all = $("[data-docs-all]", box);
    var label = $("[data-docs-selected]", box);
    var needs = $all("[data-docs-batch-status], [data-docs-batch-move], [data-docs-batch-delete], [data-recycle-batch]", box);
    function checks() { return $all("[data-doc-check]", box); }
    function update() {
      var picked = checks().filter(function (c) { return c.checked; }).length;
      if (all) {
        all.checked = picked > 0 && picked === checks().length;
        all.indeterminate = picked > 0 && picked < checks().length;
      }
      if (label) label.textContent = picked ? fill(t("docs_selected"), { n: picked }) : t("docs_none_selected");
      needs.forEach(function (b) { b.disabled = picked === 0; });
    }
    if (all) all.addEventListener("change", function () {
      checks().forEach(function (c) { c.checked = all.checked; });
      update();
    });
    box.addEventListener("change", function (e) { if (e.target.matches("[data-doc-check]")) update(); });
    update();
    return function selected() {
      return checks().filter(function (c) { return c.checked; }).map(function (c) { return Number(c.value); });
    };
  }

  function initDocuments(box) {
    var selected = initSelection(box);

    /* The directory filter: one select for the id and the sub-path. */
    var dir = $("[data-docs-dir]", box);
    if (dir) dir.addEventListener("change", function () {
      var v = dir.value, at = v.indexOf(":");
      $("[data-docs-dir-id]", box).value = at < 0 ? v : v.slice(0, at);
      $("[data-docs-subdir]", box).value = at < 0 ? "" : v.slice(at + 1);
    });

    $all("[data-docs-batch-status]", box).forEach(function (b) {
      b.addEventListener("click", function () {
        window.TV.api("/admin/document-batch-status", { body: { ids: selected(), status: Number(b.getAttribute("data-docs-batch-status")) } }).then(after);
      });
    });
    var del = $("[data-docs-batch-delete]", box);
    if (del) del.addEventListener("click", function () {
      var ids = selected();
      window.TV.modal.confirm(fill(t(ids.length === 1 ? "docs_confirm_batch_delete_one" : "docs_confirm_batch_delete"), { n: ids.length })).then(function (yes) {
        if (yes) window.TV.api("/admin/document-batch-delete", { body: { ids: ids } }).then(after);
      });
    });

    var moveDialog = doc.getElementById("tv-move-dialog");
    var move = $("[data-docs-batch-move]", box);
    if (move && moveDialog) {
      var moveForm = $("[data-move-form]", moveDialog);
      move.addEventListener("click", function () {
        setStatus($("[data-tv-status]", moveForm), true, "");
        moveDialog.showModal();
        moveForm.elements.target_directory.focus();
      });
      moveForm.addEventListener("submit", function (e) {
        e.preventDefault();
        var status = $("[data-tv-status]", moveForm);
        window.TV.api("/admin/document-batch-move", { body: { ids: selected(), target_directory: moveForm.elements.target_directory.value.trim() } }).then(function (reply) {
          setStatus(status, reply.success, reply.message);
          if (reply.success) window.location.reload();
        });
      });
    }

    var sync = $("[data-docs-cache-sync]", box);
    if (sync) sync.addEventListener("click", function () {
      sync.disabled = true;
      var filter = sync.getAttribute("data-filter") || "";
      function step(offset) {
        window.TV.api("/admin/document-cache-sync", { form: { directory_filter: filter, offset: offset, batch_size: 30 } }).then(function (reply) {
          var d = reply.data || {};
          if (!reply.success || d.done) {
            sync.disabled = false;
            window.TV.modal.alert(reply.success ? fill(t("docs_cache_sync_progress"), { processed: d.processed, total: d.total }) : reply.message);
            return;
          }
          sync.textContent = fill(t("docs_cache_sync_progress"), { processed: d.processed, total: d.total });
          step(d.processed);
        });
      }
      step(0);
    });

    var dialog = doc.getElementById("tv-doc-dialog");
    var form = dialog ? $("[data-doc-form]", dialog) : null;
    box.addEventListener("click", function (e) {
      var toggle = e.target.closest("[data-doc-toggle]");
      if (toggle) {
        toggle.disabled = true;
        window.TV.api("/admin/document-toggle-status", { body: { id: Number(toggle.getAttribute("data-doc-toggle")) } }).then(function (reply) {
          toggle.disabled = false;
          if (reply.success) window.location.reload();
          else window.TV.modal.alert(reply.message);
        });
        return;
      }
      var one = e.target.closest("[data-doc-delete]");
      if (one) {
        window.TV.modal.confirm(fill(t("docs_confirm_delete"), { title: one.getAttribute("data-title") || "" })).then(function (yes) {
          if (yes) window.TV.api("/admin/document-delete", { body: { id: Number(one.getAttribute("data-doc-delete")) } }).then(after);
        });
        return;
      }
      var edit = e.target.closest("[data-doc-edit]");
      if (edit && form) {
        edit.disabled = true;
        window.TV.api("/admin/document-get?id=" + encodeURIComponent(edit.getAttribute("data-doc-edit"))).then(function (reply) {
          edit.disabled = false;
          if (!reply.success) return window.TV.modal.alert(reply.message);
          var d = reply.data;
          form.elements.id.value = d.id;
          form.elements.title.value = d.title || "";
          form.elements.directory.value = d.directory_path || "";
          form.elements.description.value = d.description || "";
          form.elements.content.value = d.content || "";
          form.elements.status.value = String(d.status) === "1" ? "1" : "0";
          setStatus($("[data-tv-status]", form), true, "");
          dialog.showModal();
          form.elements.title.focus();
        });
      }
    });
    if (form) form.addEventListener("submit", function (e) {
      e.preventDefault();
      var btn = $("[type=submit]", form);
      btn.disabled = true;
      window.TV.api("/admin/document-save", { body: {
        id: Number(form.elements.id.value), title: form.elements.title.value, directory: form.elements.directory.value.trim(),
        description: form.elements.description.value, content: form.elements.content.value, status: Number(form.elements.status.value)
      } }).then(function (reply) {
        btn.disabled = false;
        setStatus($("[data-tv-status]", form), reply.success, reply.message);
        if (reply.success) window.location.reload();
      });
    });
  }

  function initRecycle(box) {
    var selected = initSelection(box);
    $all("[data-recycle-batch]", box).forEach(function (b) {
      b.addEventListener("click", function () {
        var op = b.getAttribute("data-recycle-batch"), ids = selected();
        window.TV.modal.confirm(fill(t("docs_confirm_batch_" + op + (ids.length === 1 ? "_one" : "")), { n: ids.length })).then(function (yes) {
          if (yes) window.TV.api("/admin/document-batch-" + op, { body: { ids: ids } }).then(after);
        });
      });
    });
    box.addEventListener("click", function (e) {
      var one = e.target.closest("[data-recycle-one]");
      if (!one) return;
      var op = one.getAttribute("data-recycle-one");
      window.TV.modal.confirm(fill(t("docs_confirm_" + op), { title: one.getAttribute("data-title") || "" })).then(function (yes) {
        if (yes) window.TV.api("/admin/document-" + op, { body: { id: Number(one.getAttribute("data-id")) } }).then(after);
      });
    });
  }

  function init() {
    $all("[data-dialog-close]").forEach(function (b) {
      b.addEventListener("click", function () { var d = b.closest("dialog"); if (d) d.close(); });
    });
    var docs = $("[data-docs]");
    if (docs) initDocuments(docs);
    var recycle = $("[data-recycle]");
    if (recycle) initRecycle(recycle);
    /* The review and report lists are plain forms; only the selection. */
    $all("[data-docs-bulkform]").forEach(initSelection);
  }

  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", init);
  else init();
})();
