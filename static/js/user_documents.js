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

  /* ---- import ---- */
  /* Files or a whole folder go to /user/document_upload, each file's relative
     path in "paths", in as many requests as the server's limits ask for (its
     body cap and the parts a form may have), one after the other. One
     summary gathers the replies: the counts and every per-file line. */
  function initImport() {
    var dlg = doc.getElementById("tv-udocs-import");
    if (!dlg) return;
    var form = dlg.querySelector("[data-tv-udocs-import-form]");
    var t = doc.querySelector("[data-tv-udocs-import-texts]").dataset;
    var filesInput = dlg.querySelector("[data-tv-udocs-import-files]");
    var folderInput = dlg.querySelector("[data-tv-udocs-import-folder]");
    var chosenEl = dlg.querySelector("[data-tv-udocs-import-chosen]");
    var target = dlg.querySelector("[data-tv-udocs-import-target]");
    var progress = dlg.querySelector("[data-tv-udocs-import-progress]");
    var bar = dlg.querySelector("[data-tv-udocs-import-bar]");
    var stateEl = dlg.querySelector("[data-tv-udocs-import-state]");
    var result = dlg.querySelector("[data-tv-udocs-import-result]");
    var start = dlg.querySelector("[data-tv-udocs-import-start]");
    var chosen = [];
    var busy = false;

    /* The public directories the writer may use, from the move tree. */
    var dirs = dlg.querySelector("[data-tv-udocs-import-dirs]");
    (function addNodes(nodes, depth) {
      nodes.forEach(function (n) {
        var o = doc.createElement("option");
        o.value = "d:" + n.directory_id + ":" + n.project_id;
        o.textContent = new Array(depth + 1).join("\u00a0\u00a0") + (n.name || n.path) + " (" + n.path + ")";
        dirs.appendChild(o);
        if (n.children && n.children.length) addNodes(n.children, depth + 1);
      });
    })(readTree(), 0);
    if (!dirs.children.length) dirs.remove();
    /* The list's own filter preselects its directory or category. */
    var q = new URLSearchParams(window.location.search);
    if (q.get("project_id")) target.value = "p:" + q.get("project_id");
    else if (q.get("directory_id")) {
      Array.prototype.forEach.call(target.options, function (o) {
        if (o.value.indexOf("d:" + q.get("directory_id") + ":") === 0) target.value = o.value;
      });
    }
    if (!target.value && target.options.length) target.selectedIndex = 0;

    var limits = {
      body: parseInt(t.maxBody, 10) || 0,
      file: parseInt(t.maxFile, 10) || 0,
      files: parseInt(t.maxFiles, 10) || 1
    };
    /* The form's own fields and its closing boundary. */
    var FORM_ROOM = 4096;
    var encoder = new TextEncoder();

    function pick(list, relative) {
      chosen = Array.prototype.map.call(list || [], function (f) {
        return { file: f, path: relative && f.webkitRelativePath ? f.webkitRelativePath : f.name };
      });
      chosenEl.textContent = chosen.length ? fill(t.chosen, [chosen.length]) : t.none;
      result.hidden = true;
    }
    filesInput.addEventListener("change", function () { pick(filesInput.files, false); });
    folderInput.addEventListener("change", function () { pick(folderInput.files, true); });

    /* "{name}" placeholders of the server's texts. */
    function named(template, values) {
      return String(template || "").replace(/\{(\w+)\}/g, function (all, k) { return k in values ? values[k] : all; });
    }
    /* A path as the server's lines quote it: without control characters and
       bidirectional marks, "\" as "/", one leading "./" less, and only its
       last 200 characters when longer. */
    function linePath(p) {
      p = String(p).replace(/[\u0000-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, "").replace(/\\/g, "/");
      if (p.indexOf("./") === 0) p = p.slice(2);
      var chars = Array.from(p);
      return chars.length > 200 ? "\u2026" + chars.slice(-200).join("") : p;
    }
    /* The room a file takes in a request besides its bytes: the boundaries
       and headers of its two parts, its names perhaps escaped. */
    function overhead(c) {
      return 400 + 3 * (encoder.encode(c.path).length + encoder.encode(c.file.name).length);
    }

    /* The requests of the selection in order. A file over the file limit, or
       too large for any request, is not sent: its line says so, after the
       lines of the request it came beside. */
    function plan(list) {
      var batches = [], local = [], cur = null;
      list.forEach(function (c) {
        var need = c.file.size + overhead(c);
        if ((limits.file && c.file.size > limits.file) || (limits.body && need + FORM_ROOM > limits.body)) {
          local.push({ after: batches.length, line: linePath(c.path) + ": " + t.tooLarge });
          return;
        }
        if (!cur || cur.items.length >= limits.files || (limits.body && cur.need + need + FORM_ROOM > limits.body)) {
          cur = { items: [], need: 0, bytes: 0 };
          batches.push(cur);
        }
        cur.items.push(c);
        cur.need += need;
        cur.bytes += c.file.size;
      });
      return { batches: batches, local: local };
    }

    /* One request; resolves with its reply (null when there was none). */
    function sendBatch(batch, fields, onProgress, onSent) {
      return new Promise(function (resolve) {
        var body = new FormData();
        Object.keys(fields).forEach(function (k) { body.append(k, fields[k]); });
        batch.items.forEach(function (c) {
          body.append("paths", c.path);
          body.append("files", c.file, c.file.name);
        });
        var xhr = new XMLHttpRequest();
        xhr.open("POST", "/user/document_upload");
        xhr.setRequestHeader("Accept", "application/json");
        xhr.upload.addEventListener("progress", function (e) {
          if (e.lengthComputable && e.total > 0) onProgress(e.loaded / e.total);
        });
        xhr.upload.addEventListener("load", onSent);
        xhr.addEventListener("load", function () {
          var reply = null;
          try { reply = JSON.parse(xhr.responseText); } catch (err) { reply = null; }
          resolve(reply);
        });
        xhr.addEventListener("error", function () { resolve(null); });
        xhr.addEventListener("abort", function () { resolve(null); });
        xhr.send(body);
      });
    }

    function showResult(reply) {
      var data = (reply && reply.data) || {};
      result.textContent = "";
      result.className = "tv-udocs__result tv-alert " + (reply && reply.success ? "tv-alert--success" : "tv-alert--danger");
      var msg = doc.createElement("p");
      msg.className = "tv-udocs__result-msg";
      msg.textContent = (reply && reply.message) || t.error;
      result.appendChild(msg);
      if (typeof data.success_count === "number") {
        var counts = doc.createElement("p");
        counts.textContent = fill(t.stored, [data.success_count]) + " \u00b7 " + fill(t.failed, [data.fail_count || 0]);
        result.appendChild(counts);
      }
      if (data.errors && data.errors.length) {
        var ul = doc.createElement("ul");
        ul.className = "tv-udocs__result-errors";
        data.errors.forEach(function (line) {
          var li = doc.createElement("li");
          li.textContent = line;
          ul.appendChild(li);
        });
        result.appendChild(ul);
      }
      if (data.redirect_url) {
        var a = doc.createElement("a");
        a.className = "tv-btn tv-btn--primary";
        a.href = data.redirect_url;
        a.setAttribute("data-tv-udocs-import-open-docs", "");
        a.textContent = t.open;
        result.appendChild(a);
      }
      result.hidden = false;
    }

    /* The summary of all the requests, worded as the server words one. */
    function summary(s, action) {
      var message = s.stopped;
      if (!message && s.stored > 0) {
        var draft = action === "draft";
        var text = s.failed ? (draft ? t.partialDraft : t.partialSubmit) : (draft ? t.doneDraft : t.doneSubmit);
        message = named(text, { success: s.stored, failed: s.failed });
      } else if (!message && s.errors.length) {
        message = s.errors[0] + (s.errors.length > 1 ? named(t.moreErrors, { count: s.errors.length - 1 }) : "");
      }
      var data = { success_count: s.stored, fail_count: s.failed, errors: s.errors };
      if (s.redirect) data.redirect_url = s.redirect;
      return { success: s.stored > 0 && !s.stopped, message: message || t.error, data: data };
    }

    function send() {
      if (busy) return;
      if (!chosen.length) { chosenEl.textContent = t.pick; return; }
      var parts = String(target.value || "").split(":");
      var action = (form.querySelector('input[name="action"]:checked') || {}).value || "draft";
      var fields = {
        project_id: parts[0] === "p" ? parts[1] : (parts[2] || "0"),
        directory_id: parts[0] === "d" ? parts[1] : "0",
        action: action
      };
      var work = plan(chosen);
      var total = work.batches.reduce(function (n, b) { return n + b.bytes; }, 0);
      var done = 0;
      var s = { stored: 0, failed: 0, errors: [], redirect: "", stopped: "" };
      function localLines(after) {
        work.local.forEach(function (l) {
          if (l.after !== after) return;
          s.errors.push(l.line);
          s.failed++;
        });
      }
      /* The bar covers the whole selection: the bytes of the requests done
         and of the one on its way. */
      function show(sent) {
        var pct = total > 0 ? Math.min(100, Math.floor((done + sent) * 100 / total)) : 100;
        bar.value = pct;
        stateEl.textContent = fill(t.sending, [pct]);
      }
      busy = true;
      start.disabled = true;
      result.hidden = true;
      progress.hidden = false;
      bar.value = 0;
      stateEl.textContent = fill(t.sending, [0]);
      localLines(0);

      var i = 0;
      function next() {
        if (i >= work.batches.length || s.stopped) return Promise.resolve();
        var batch = work.batches[i];
        var last = i === work.batches.length - 1;
        return sendBatch(batch, fields, function (f) { show(f * batch.bytes); }, function () {
          if (!last) return show(batch.bytes);
          bar.removeAttribute("value");
          stateEl.textContent = t.working;
        }).then(function (reply) {
          var data = reply && reply.data;
          if (data && typeof data.success_count === "number") {
            s.stored += data.success_count;
            s.failed += data.fail_count || 0;
            (data.errors || []).forEach(function (line) { s.errors.push(line); });
            if (data.redirect_url && !s.redirect) s.redirect = data.redirect_url;
          } else {
            /* The request was refused as a whole: nothing of it or of the
               requests after it was stored. */
            s.stopped = (reply && reply.message) || t.error;
            for (var k = i; k < work.batches.length; k++) s.failed += work.batches[k].items.length;
          }
          done += batch.bytes;
          i++;
          localLines(i);
          return next();
        });
      }
      next().then(function () {
        /* The lines of files not sent beside requests never made. */
        while (i < work.batches.length) localLines(++i);
        busy = false;
        start.disabled = false;
        progress.hidden = true;
        showResult(summary(s, action));
      });
    }

    form.addEventListener("submit", function (e) { e.preventDefault(); send(); });
    dlg.querySelectorAll("[data-tv-udocs-import-close]").forEach(function (b) {
      b.addEventListener("click", function () {
        dlg.close();
        if (!result.hidden && result.querySelector("[data-tv-udocs-import-open-docs]")) window.location.reload();
      });
    });
    doc.querySelectorAll("[data-tv-udocs-import-open]").forEach(function (b) {
      b.addEventListener("click", function () { dlg.showModal(); });
    });
  }
  initImport();

  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", syncSelection);
  else syncSelection();
})();
