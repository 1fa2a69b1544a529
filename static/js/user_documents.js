/* My documents and my categories: selection, batch actions, the move
   dialog and the category dialog. Replies come as {success, message, data}. */
(function () {
  "use strict";
  var doc = document;

  function texts() {
    var el = doc.querySelector("[data-tv-udocs-texts]");
    return el ? el.dataset : {};
  }
  function fill(template, values) {
    var i = 0;
    return String(template || "").replace(/%[ds]/g, function () { return values[i++]; });
  }
  function notice(message, ok) {
    var el = doc.querySelector("[data-tv-udocs-notice]");
    if (!el) return window.TV.modal.alert(message);
    el.textContent = message;
    el.className = "tv-alert " + (ok ? "tv-alert--success" : "tv-alert--danger");
    el.hidden = false;
    el.focus && el.setAttribute("tabindex", "-1");
  }
  function post(url, body) {
    return window.TV.api(url, { method: "POST", body: body });
  }
  /* Shows the reply and reloads the list when anything changed. */
  function finish(reply) {
    var changed = reply && (reply.success || (reply.data && reply.data.success_count > 0));
    notice((reply && reply.message) || "", !!(reply && reply.success));
    if (changed) window.setTimeout(function () { window.location.reload(); }, 900);
  }

  /* ---- selection ---- */
  function picks() { return Array.prototype.slice.call(doc.querySelectorAll("[data-tv-udocs-pick]")); }
  function selected() {
    return picks().filter(function (c) { return c.checked; }).map(function (c) { return parseInt(c.value, 10); });
  }
  function syncSelection() {
    var ids = selected();
    var all = doc.querySelector("[data-tv-udocs-all]");
    var boxes = picks();
    if (all) {
      all.checked = ids.length > 0 && ids.length === boxes.length;
      all.indeterminate = ids.length > 0 && ids.length < boxes.length;
    }
    var count = doc.querySelector("[data-tv-udocs-count]");
    if (count) count.textContent = ids.length ? fill(texts().selected, [ids.length]) : "";
    doc.querySelectorAll("[data-tv-udocs-batch], [data-tv-uprojects-batch-delete]").forEach(function (b) {
      b.disabled = ids.length === 0;
    });
  }
  doc.addEventListener("change", function (e) {
    if (e.target.matches("[data-tv-udocs-all]")) {
      picks().forEach(function (c) { c.checked = e.target.checked; });
    }
    if (e.target.matches("[data-tv-udocs-all], [data-tv-udocs-pick]")) syncSelection();
  });

  /* ---- documents ---- */
  function readTree() {
    var el = doc.getElementById("tv-udocs-tree-data");
    if (!el) return [];
    try { return JSON.parse(el.textContent || "[]") || []; } catch (err) { return []; }
  }
  function renderTree(container, nodes) {
    var list = doc.createElement("ul");
    nodes.forEach(function (n) {
      var li = doc.createElement("li");
      var label = doc.createElement("label");
      var radio = doc.createElement("input");
      radio.type = "radio";
      radio.name = "target_directory";
      radio.value = n.path;
      label.appendChild(radio);
      var name = doc.createElement("span");
      name.textContent = n.name || n.path;
      label.appendChild(name);
      var path = doc.createElement("small");
      path.textContent = n.path;
      label.appendChild(path);
      li.appendChild(label);
      if (n.children && n.children.length) renderTree(li, n.children);
      list.appendChild(li);
    });
    container.appendChild(list);
  }
  function openMove(ids) {
    var dlg = doc.getElementById("tv-udocs-move");
    if (!dlg) return;
    var holder = dlg.querySelector("[data-tv-udocs-tree]");
    var tree = readTree();
    if (tree.length && !holder.querySelector("ul")) { holder.textContent = ""; renderTree(holder, tree); }
    var what = dlg.querySelector("[data-tv-udocs-move-what]");
    if (ids.length === 1) {
      var row = doc.querySelector('tr[data-id="' + ids[0] + '"]');
      what.textContent = row ? row.dataset.title : "";
    } else {
      what.textContent = fill(texts().moveMany, [ids.length]);
    }
    dlg.returnValue = "";
    dlg.addEventListener("close", function done() {
      dlg.removeEventListener("close", done);
      if (dlg.returnValue !== "ok") return;
      var picked = dlg.querySelector('input[name="target_directory"]:checked');
      if (!picked) { notice(texts().pickTarget, false); return; }
      if (ids.length === 1) post("/user/document_move", { id: ids[0], target_directory: picked.value }).then(finish);
      else post("/user/document_batch_move", { ids: ids, target_directory: picked.value }).then(finish);
    });
    dlg.showModal();
    var first = dlg.querySelector('input[name="target_directory"]');
    if (first) first.focus();
  }
  function confirmThen(message, fn) {
    window.TV.modal.confirm(message).then(function (yes) { if (yes) fn(); });
  }
  doc.addEventListener("click", function (e) {
    var t = e.target.closest("button");
    if (!t) return;
    var t9 = texts();
    if (t.dataset.tvUdocsMove) return openMove([parseInt(t.dataset.tvUdocsMove, 10)]);
    if (t.dataset.tvUdocsDelete) {
      var one = [parseInt(t.dataset.tvUdocsDelete, 10)];
      return confirmThen(t9.confirmDeleteOne, function () { post("/user/document_batch_delete", { ids: one }).then(finish); });
    }
    var batch = t.dataset.tvUdocsBatch;
    if (batch) {
      var ids = selected();
      if (!ids.length) return;
      if (batch === "move") return openMove(ids);
      if (batch === "delete") {
        return confirmThen(fill(t9.confirmDelete, [ids.length]), function () {
          post("/user/document_batch_delete", { ids: ids }).then(finish);
        });
      }
      var status = batch === "publish" ? 1 : 0;
      return confirmThen(fill(status ? t9.confirmPublish : t9.confirmDraft, [ids.length]), function () {
        post("/user/document_batch_status", { ids: ids, status: status }).then(finish);
      });
    }

    /* ---- categories ---- */
    if (t.hasAttribute("data-tv-uprojects-new")) return openProject(null);
    if (t.dataset.tvUprojectsEdit) return openProject(parseInt(t.dataset.tvUprojectsEdit, 10));
    if (t.dataset.tvUprojectsDelete) {
      var id = t.dataset.tvUprojectsDelete;
      return confirmThen(t9.confirmDeleteOne, function () {
        window.TV.api("/user/project_delete", { method: "POST", form: { id: id } }).then(finish);
      });
    }
    if (t.hasAttribute("data-tv-uprojects-batch-delete")) {
      var pids = selected();
      if (!pids.length) return;
      return confirmThen(fill(t9.confirmDelete, [pids.length]), function () {
        post("/user/project_batch_delete", { ids: pids }).then(finish);
      });
    }
  });

  function openProject(id) {
    var dlg = doc.getElementById("tv-uprojects-dialog");
    if (!dlg) return;
    var form = dlg.querySelector("form");
    var title = dlg.querySelector("#tv-uprojects-dialog-title");
    var error = dlg.querySelector("[data-tv-uprojects-error]");
    error.hidden = true;
    form.reset();
    form.elements.id.value = id || 0;
    title.textContent = id ? title.dataset.titleEdit : title.dataset.titleNew;
    var ready = Promise.resolve();
    if (id) {
      ready = window.TV.api("/user/project_get?id=" + encodeURIComponent(id)).then(function (reply) {
        var p = reply && reply.success && reply.data ? reply.data.project : null;
        if (!p) { notice((reply && reply.message) || "", false); return false; }
        form.elements.name.value = p.name || "";
        form.elements.slug.value = p.slug || "";
        form.elements.description.value = p.description || "";
      });
    }
    ready.then(function (ok) {
      if (ok === false) return;
      dlg.showModal();
      form.elements.name.focus();
    });
  }
  doc.addEventListener("submit", function (e) {
    var form = e.target;
    if (!form.matches("[data-tv-uprojects-form]")) return;
    if (!e.submitter || e.submitter.value !== "ok") return;
    e.preventDefault();
    var dlg = form.closest("dialog");
    var error = form.querySelector("[data-tv-uprojects-error]");
    post("/user/project_save", {
      id: parseInt(form.elements.id.value, 10) || 0,
      name: form.elements.name.value,
      slug: form.elements.slug.value,
      description: form.elements.description.value
    }).then(function (reply) {
      if (reply && reply.success) { dlg.close(); finish(reply); return; }
      error.textContent = (reply && reply.message) || "";
      error.hidden = false;
    });
  });

  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", syncSelection);
  else syncSelection();
})();
