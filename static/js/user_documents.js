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
  /* The dialog first checks the selection as the server will: a file of a
     type that is not imported, a path with more levels of folders than the
     target allows, or a file over the size limits is certainly refused, so
     it is not sent and its line is made here. The check is shown before
     anything is sent. The rest goes to /user/document_upload, each file's
     relative path in "paths", in as many requests as the server's limits ask
     for (its body cap and the parts a form may have), one after the other.
     One summary gathers the replies and the lines made here, grouped by
     reason. */
  function readJSON(id) {
    var el = doc.getElementById(id);
    if (!el) return null;
    try { return JSON.parse(el.textContent || "null"); } catch (err) { return null; }
  }
  function initImport() {
    var dlg = doc.getElementById("tv-udocs-import");
    if (!dlg) return;
    var form = dlg.querySelector("[data-tv-udocs-import-form]");
    var t = doc.querySelector("[data-tv-udocs-import-texts]").dataset;
    var filesInput = dlg.querySelector("[data-tv-udocs-import-files]");
    var folderInput = dlg.querySelector("[data-tv-udocs-import-folder]");
    var chosenEl = dlg.querySelector("[data-tv-udocs-import-chosen]");
    var checkEl = dlg.querySelector("[data-tv-udocs-import-check]");
    var target = dlg.querySelector("[data-tv-udocs-import-target]");
    var progress = dlg.querySelector("[data-tv-udocs-import-progress]");
    var bar = dlg.querySelector("[data-tv-udocs-import-bar]");
    var stateEl = dlg.querySelector("[data-tv-udocs-import-state]");
    var countsEl = dlg.querySelector("[data-tv-udocs-import-counts]");
    var result = dlg.querySelector("[data-tv-udocs-import-result]");
    var start = dlg.querySelector("[data-tv-udocs-import-start]");
    var again = dlg.querySelector("[data-tv-udocs-import-again]");
    var footClose = dlg.querySelector(".tv-modal__foot [data-tv-udocs-import-close]");
    var startLabel = dlg.querySelector("[data-tv-udocs-import-start-label]");
    var rules = readJSON("tv-udocs-import-rules") || {};
    var rooms = rules.rooms || {};
    var extensions = rules.extensions || [".md"];
    var chosen = [];
    var folderRoot = "";
    var busy = false;
    /* An import ended: the dialog offers to close or to choose again, never
       to send the same selection a second time. */
    var done = false;
    var numbers = new Intl.NumberFormat(doc.documentElement.lang || undefined);
    function num(n) { return numbers.format(n); }

    /* The public directories the writer may use, from the move tree. */
    var dirs = dlg.querySelector("[data-tv-udocs-import-dirs]");
    (function addNodes(nodes, depth) {
      nodes.forEach(function (n) {
        var o = doc.createElement("option");
        o.value = "d:" + n.directory_id + ":" + n.project_id;
        o.textContent = new Array(depth + 1).join("\u00a0\u00a0") + (n.name || n.path) + " (" + n.path + ")";
        o.dataset.name = n.name || n.path;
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

    /* "{name}" placeholders of the server's texts. */
    function named(template, values) {
      return String(template || "").replace(/\{(\w+)\}/g, function (all, k) { return k in values ? values[k] : all; });
    }
    /* The white space the server trims, the controls and bidirectional
       marks it leaves out of a path. */
    var SPACE = "[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]";
    var TRIM = new RegExp("^" + SPACE + "+|" + SPACE + "+$", "g");
    var BLANK = new RegExp("^" + SPACE + "*$");
    var CONTROLS = /[\u0000-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
    /* A file's path as the server reads it: the path sent, trimmed, else
       the file's name; without controls, "\" as "/", one leading "./" less. */
    function serverPath(c) {
      var p = String(c.path || "").replace(TRIM, "");
      if (!p) p = c.file.name;
      p = p.replace(CONTROLS, "").replace(/\\/g, "/");
      if (p.indexOf("./") === 0) p = p.slice(2);
      return p;
    }
    /* A path as the server's lines quote it: its last 200 characters when
       longer. */
    function linePath(p) {
      var chars = Array.from(p);
      return chars.length > 200 ? "\u2026" + chars.slice(-200).join("") : p;
    }
    /* The server's type rule: the extension of the path, ASCII lower case,
       among the imported ones. */
    function imported(p) {
      var lower = p.replace(/[A-Z]/g, function (ch) { return ch.toLowerCase(); });
      var dot = lower.lastIndexOf("."), slash = lower.lastIndexOf("/");
      return dot >= 0 && dot > slash && extensions.indexOf(lower.slice(dot)) >= 0;
    }
    /* The levels of folders of a path; -1 when a folder or file name is one
       the server refuses as a name (empty, blank, "." or ".."), which it
       then words itself. */
    function folderLevels(p) {
      var segs = p.split("/");
      for (var i = 0; i < segs.length; i++) {
        var s = segs[i];
        if (i === segs.length - 1 && s.lastIndexOf(".") >= 0) s = s.slice(0, s.lastIndexOf("."));
        if (BLANK.test(s) || s === "." || s === "..") return -1;
      }
      return segs.length - 1;
    }
    /* The room of the chosen target: the levels of folders a file's path may
       hold there (null when the page does not know it). */
    function targetRoom() {
      var parts = String(target.value || "").split(":");
      var key = parts[0] + ":" + parts[1];
      return typeof rooms[key] === "number" ? rooms[key] : null;
    }
    function targetName() {
      var o = target.options[target.selectedIndex];
      return o ? (o.dataset.name || o.textContent.trim()) : "";
    }
    /* The rule of the chosen target in words, with an example path. */
    function ruleText(room) {
      var name = targetName();
      var personal = String(target.value).indexOf("p:") === 0;
      if (room < 0) return named(t.ruleFull, { name: name });
      if (room === 0) return named(t.ruleNone, { name: name });
      var root = folderRoot || t.exampleFolder;
      var path = [root];
      for (var k = 1; k < room; k++) path.push(String.fromCharCode(96 + k));
      path.push(t.examplePage);
      return named(personal ? t.ruleCategory : t.ruleDirectory, { room: room, name: name, example: path.join("/") });
    }
    /* The room a file takes in a request besides its bytes: the boundaries
       and headers of its two parts, its names perhaps escaped. */
    function overhead(c) {
      return 400 + 3 * (encoder.encode(c.path).length + encoder.encode(c.file.name).length);
    }
    function tooLarge(c) {
      var need = c.file.size + overhead(c);
      return (limits.file && c.file.size > limits.file) || (limits.body && need + FORM_ROOM > limits.body);
    }

    /* The selection sorted by what will become of it, in its order. */
    function check() {
      var room = targetRoom();
      var out = { markdown: 0, other: [], deep: [], large: [], send: [], room: room };
      chosen.forEach(function (c) {
        var p = serverPath(c);
        if (!imported(p)) return out.other.push(p);
        out.markdown++;
        var levels = folderLevels(p);
        if (room !== null && levels >= 0 && levels > room) return out.deep.push(p);
        if (tooLarge(c)) return out.large.push(p);
        out.send.push(c);
      });
      return out;
    }
    function row(list, label, value, mark) {
      var item = doc.createElement("div");
      if (mark) item.className = mark;
      var dt = doc.createElement("dt");
      dt.textContent = label;
      var dd = doc.createElement("dd");
      dd.textContent = num(value);
      item.appendChild(dt);
      item.appendChild(dd);
      list.appendChild(item);
    }
    function para(parent, text, cls) {
      var p = doc.createElement("p");
      if (cls) p.className = cls;
      p.textContent = text;
      parent.appendChild(p);
      return p;
    }
    var FIRST_PATHS = 5;
    /* Shows the check of the selection and words the start button after it. */
    function showCheck() {
      checkEl.textContent = "";
      start.hidden = done;
      again.hidden = !done;
      footClose.textContent = done ? t.close : t.cancel;
      if (!chosen.length) {
        checkEl.hidden = true;
        startLabel.textContent = t.start;
        start.disabled = busy;
        return;
      }
      var c = check();
      var counts = doc.createElement("dl");
      counts.className = "tv-udocs__counts";
      row(counts, t.checkMarkdown, c.markdown);
      row(counts, t.checkOther, c.other.length, c.other.length ? "is-off" : "");
      row(counts, t.checkDeep, c.deep.length, c.deep.length ? "is-off" : "");
      if (c.large.length) row(counts, t.checkLarge, c.large.length, "is-off");
      row(counts, t.checkSend, c.send.length, "is-go");
      checkEl.appendChild(counts);
      if (c.other.length) para(checkEl, t.checkOtherHint, "tv-udocs__check-note");
      if (c.deep.length) {
        para(checkEl, ruleText(c.room), "tv-udocs__rule").setAttribute("data-tv-udocs-import-rule", "");
        para(checkEl, t.checkFirst, "tv-udocs__check-note");
        var ul = doc.createElement("ul");
        ul.className = "tv-udocs__paths";
        ul.setAttribute("data-tv-udocs-import-deep", "");
        c.deep.slice(0, FIRST_PATHS).forEach(function (p) {
          var li = doc.createElement("li");
          li.textContent = linePath(p);
          ul.appendChild(li);
        });
        checkEl.appendChild(ul);
      }
      checkEl.hidden = busy;
      startLabel.textContent = !c.send.length ? t.start
        : c.send.length === 1 ? t.startOne : named(t.startCount, { count: num(c.send.length) });
      start.disabled = busy || !c.send.length;
    }

    function pick(list, relative) {
      chosen = Array.prototype.map.call(list || [], function (f) {
        return { file: f, path: relative && f.webkitRelativePath ? f.webkitRelativePath : f.name };
      });
      folderRoot = relative && chosen.length ? String(chosen[0].path).split("/")[0] : "";
      chosenEl.textContent = !chosen.length ? t.none
        : chosen.length === 1 ? t.chosenOne : fill(t.chosen, [num(chosen.length)]);
      done = false;
      result.hidden = true;
      showCheck();
    }
    filesInput.addEventListener("change", function () { pick(filesInput.files, false); });
    folderInput.addEventListener("change", function () { pick(folderInput.files, true); });
    target.addEventListener("change", function () {
      if (!busy && !done) result.hidden = true;
      showCheck();
    });
    again.addEventListener("click", function () {
      done = false;
      chosen = [];
      folderRoot = "";
      filesInput.value = "";
      folderInput.value = "";
      chosenEl.textContent = t.none;
      result.hidden = true;
      showCheck();
    });
    /* Leaving the page while requests are on their way asks first. */
    window.addEventListener("beforeunload", function (e) {
      if (!busy) return;
      e.preventDefault();
      e.returnValue = "";
    });

    /* The requests of the files to send, in order, each under the limits. */
    function plan(list) {
      var batches = [], cur = null;
      list.forEach(function (c) {
        var need = c.file.size + overhead(c);
        if (!cur || cur.items.length >= limits.files || (limits.body && cur.need + need + FORM_ROOM > limits.body)) {
          cur = { items: [], need: 0, bytes: 0 };
          batches.push(cur);
        }
        cur.items.push(c);
        cur.need += need;
        cur.bytes += c.file.size;
      });
      return batches;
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

    /* The reason of each line of a reply: the lines come in the order of
       the files, each the file's path as the server quotes it, ": " and the
       reason (which may hold ": " itself, as may a path). */
    function reasonsOf(lines, batch) {
      var k = 0;
      return lines.map(function (line) {
        for (var j = k; j < batch.items.length; j++) {
          var head = linePath(serverPath(batch.items[j])) + ": ";
          if (line.indexOf(head) === 0) {
            k = j + 1;
            return { line: line, reason: line.slice(head.length) };
          }
        }
        var at = line.lastIndexOf(": ");
        return { line: line, reason: at >= 0 ? line.slice(at + 2) : line };
      });
    }
    /* Lines grouped by reason, groups in the order first met. */
    function grouper() {
      var groups = [], byReason = {};
      return {
        groups: groups,
        add: function (reason, line, notSent) {
          var key = (notSent ? "1" : "0") + reason;
          var g = byReason[key];
          if (!g) {
            g = byReason[key] = { reason: reason, notSent: !!notSent, lines: [] };
            groups.push(g);
          }
          g.lines.push(line);
        }
      };
    }

    function copyText(text) {
      if (navigator.clipboard && window.isSecureContext) return navigator.clipboard.writeText(text);
      return new Promise(function (resolve, reject) {
        var area = doc.createElement("textarea");
        area.value = text;
        area.setAttribute("readonly", "");
        area.style.position = "fixed";
        area.style.opacity = "0";
        dlg.appendChild(area);
        area.select();
        var ok = false;
        try { ok = doc.execCommand("copy"); } catch (err) { ok = false; }
        area.remove();
        if (ok) resolve(); else reject(new Error("copy"));
      });
    }

    /* A group of lines that opens to them: its title and count; the lines
       are listed when it is first opened, since a group may hold tens of
       thousands. */
    function lineGroup(attr, title, lines, shown) {
      var d = doc.createElement("details");
      d.className = "tv-udocs__group";
      d.setAttribute(attr, "");
      var sum = doc.createElement("summary");
      var reason = doc.createElement("span");
      reason.className = "tv-udocs__group-reason";
      reason.textContent = title;
      sum.appendChild(reason);
      var count = doc.createElement("span");
      count.className = "tv-badge";
      count.setAttribute(attr + "-count", "");
      count.textContent = num(lines.length);
      sum.appendChild(count);
      d.appendChild(sum);
      d.addEventListener("toggle", function fillList() {
        if (!d.open) return;
        d.removeEventListener("toggle", fillList);
        var ul = doc.createElement("ul");
        ul.className = "tv-udocs__result-errors";
        lines.forEach(function (line) {
          var li = doc.createElement("li");
          li.textContent = shown(line);
          ul.appendChild(li);
        });
        d.appendChild(ul);
      });
      return d;
    }

    /* The summary: a success only when nothing failed, a warning when some
       files failed, an error when none was stored; the failed files grouped
       by reason with their counts, each group opening to its paths, and the
       whole list to copy. */
    function showResult(s, action) {
      result.textContent = "";
      var tone = s.stored > 0 ? (s.failed || s.notSent || s.stopped ? "tv-alert--warning" : "tv-alert--success")
        : "tv-alert--danger";
      result.className = "tv-udocs__result tv-alert " + tone;
      result.dataset.tone = tone.replace("tv-alert--", "");
      para(result, summaryMessage(s, action), "tv-udocs__result-msg");
      /* Files the server refused and files the dialog said it would not
         send are counted apart. */
      var counted = fill(t.stored, [num(s.stored)]) + " \u00b7 " + fill(t.failed, [num(s.failed)]);
      if (s.notSent) counted += " \u00b7 " + fill(t.notSentCount, [num(s.notSent)]);
      para(result, counted, "tv-udocs__result-counts").setAttribute("data-tv-udocs-import-result-counts", "");
      if (s.groups.length) {
        var box = doc.createElement("div");
        box.className = "tv-udocs__groups";
        var head = doc.createElement("div");
        head.className = "tv-udocs__groups-head";
        var title = doc.createElement("span");
        title.textContent = t.groupsTitle;
        head.appendChild(title);
        var copy = doc.createElement("button");
        copy.type = "button";
        copy.className = "tv-btn tv-btn--ghost tv-btn--sm";
        copy.setAttribute("data-tv-udocs-import-copy", "");
        copy.textContent = t.copy;
        copy.addEventListener("click", function () {
          var all = [];
          s.groups.forEach(function (g) { all.push.apply(all, g.lines); });
          copyText(all.join("\n") + "\n").then(function () { copy.textContent = t.copied; },
                                                function () { copy.textContent = t.copyFailed; });
        });
        head.appendChild(copy);
        box.appendChild(head);
        s.groups.forEach(function (g) {
          var cut = g.reason.length + 2;
          var d = lineGroup("data-tv-udocs-import-group", g.reason, g.lines, function (line) {
            return line.slice(0, Math.max(0, line.length - cut));
          });
          if (g.notSent) {
            var off = doc.createElement("span");
            off.className = "tv-udocs__group-off";
            off.textContent = t.notSent;
            d.querySelector("summary").appendChild(off);
          }
          box.appendChild(d);
        });
        result.appendChild(box);
      }
      /* The files stored under another path than their own, each with
         the path it took and why. */
      if (s.renamed.length) {
        result.appendChild(lineGroup("data-tv-udocs-import-renamed", t.renamedTitle, s.renamed,
                                     function (line) { return line; }));
      }
      if (s.redirect) {
        var a = doc.createElement("a");
        a.className = "tv-btn tv-btn--primary";
        a.href = s.redirect;
        a.setAttribute("data-tv-udocs-import-open-docs", "");
        a.textContent = t.open;
        result.appendChild(a);
      }
      result.hidden = false;
    }

    /* The summary's message, worded as the server words one reply. */
    function summaryMessage(s, action) {
      if (s.stopped) return s.stopped;
      if (s.stored > 0) {
        var draft = action === "draft";
        var one = s.stored === 1 ? "One" : "";
        var text = s.failed ? (draft ? t["partialDraft" + one] : t["partialSubmit" + one])
          : (draft ? t["doneDraft" + one] : t["doneSubmit" + one]);
        return named(text, { success: num(s.stored), failed: num(s.failed) });
      }
      if (s.first) return s.first + (s.failed > 1 ? named(t.moreErrors, { count: num(s.failed - 1) }) : "");
      return t.error;
    }

    /* The path a file is sent under, as the server reads it: the path sent
       when it is not blank, else the file's name. */
    function sentPath(c) {
      var p = String(c.path || "").replace(TRIM, "");
      return p || c.file.name;
    }
    /* A random id for the requests of one import: the server keeps what
       each batch stored, so that a request sent again stores nothing twice
       and the dialog can ask what a request without a reply stored. */
    function batchID() {
      var bytes = new Uint8Array(12);
      window.crypto.getRandomValues(bytes);
      return Array.prototype.map.call(bytes, function (b) { return (b < 16 ? "0" : "") + b.toString(16); }).join("");
    }
    /* The server's clock now, in Unix seconds, counted from the page's. */
    var loadedAt = Date.now();
    function serverNow() {
      return (parseInt(rules.now, 10) || 0) + Math.max(0, Math.floor((Date.now() - loadedAt) / 1000));
    }
    var ASK_PATHS = 100;
    var ASK_DELAYS = [1000, 2000, 4000, 8000, 15000];
    /* Which of the items the batch stored: resolves with {stored: [a
       boolean per item], renamed: [lines]}, or null when the server never
       answered. It is asked again while a request of the batch still runs
       there and while it does not answer (it may be starting again). */
    function askStored(items, fields, since) {
      var stored = [], renamed = [], redirect = "";
      function chunk(from) {
        if (from >= items.length) return Promise.resolve({ stored: stored, renamed: renamed, redirect: redirect });
        var part = items.slice(from, from + ASK_PATHS);
        var query = new URLSearchParams();
        query.append("batch", fields.batch);
        query.append("project_id", fields.project_id);
        query.append("directory_id", fields.directory_id);
        query.append("since", String(since));
        part.forEach(function (c) { query.append("paths", sentPath(c)); });
        var tries = 0;
        function ask() {
          return window.TV.api("/user/document_upload_status", { method: "POST", form: query }).then(function (reply) {
            var data = reply && reply.success && reply.data;
            if (data && Array.isArray(data.stored) && data.stored.length === part.length && !data.running) {
              stored.push.apply(stored, data.stored.map(Boolean));
              if (Array.isArray(data.renamed)) renamed.push.apply(renamed, data.renamed);
              if (data.redirect_url) redirect = data.redirect_url;
              return chunk(from + part.length);
            }
            if (tries >= ASK_DELAYS.length) return null;
            var wait = ASK_DELAYS[tries++];
            return new Promise(function (resolve) { window.setTimeout(resolve, wait); }).then(ask);
          });
        }
        return ask();
      }
      return chunk(0);
    }

    function send() {
      if (busy || done) return;
      if (!chosen.length) { chosenEl.textContent = t.pick; return; }
      var parts = String(target.value || "").split(":");
      var action = (form.querySelector('input[name="action"]:checked') || {}).value || "draft";
      var fields = {
        project_id: parts[0] === "p" ? parts[1] : (parts[2] || "0"),
        directory_id: parts[0] === "d" ? parts[1] : "0",
        action: action,
        batch: batchID()
      };
      var since = serverNow();
      var c = check();
      if (!c.send.length) return;
      var batches = plan(c.send);
      var g = grouper();
      var s = { stored: 0, failed: 0, notSent: 0, groups: g.groups, first: "", redirect: "", stopped: "", renamed: [] };
      function refuse(reason, line, notSent) {
        if (!s.first) s.first = line;
        if (notSent) s.notSent++;
        else s.failed++;
        g.add(reason, line, notSent);
      }
      function lineOf(item, reason) { return linePath(serverPath(item)) + ": " + reason; }
      /* Each request weighs its bytes and its files; half of its weight is
         its upload, half its answer. */
      var weights = batches.map(function (b) { return b.bytes + 4096 * b.items.length; });
      var total = weights.reduce(function (n, w) { return n + w; }, 0);
      var answered = 0;
      var i = 0;
      function show(sentPart, waiting, state) {
        var doneWeight = 0;
        for (var k = 0; k < i; k++) doneWeight += weights[k];
        if (i < batches.length) doneWeight += weights[i] * sentPart / 2;
        bar.value = total > 0 ? Math.min(100, Math.floor(doneWeight * 100 / total)) : 100;
        var where = { n: i + 1, total: batches.length };
        if (waiting) where.files = num(state ? state.files : batches[i].items.length);
        else where.pct = Math.floor(sentPart * 100);
        var text = state ? state.text : waiting ? t.requestWaiting : t.requestSending;
        stateEl.textContent = named(text, where);
        countsEl.textContent = named(t.requestCounts, { answered: num(answered), total: num(batches.length),
                                                        stored: num(s.stored), failed: num(s.failed) });
      }
      busy = true;
      start.disabled = true;
      result.hidden = true;
      checkEl.hidden = true;
      progress.hidden = false;

      /* A reply of the server: its counts and lines. */
      function counted(data, batch) {
        s.stored += data.success_count;
        reasonsOf(data.errors || [], batch).forEach(function (r) { refuse(r.reason, r.line, false); });
        if (Array.isArray(data.renamed)) s.renamed.push.apply(s.renamed, data.renamed);
        if (data.redirect_url && !s.redirect) s.redirect = data.redirect_url;
      }
      /* The request was refused as a whole: nothing of it or of the
         requests after it was stored. */
      function stop(message, batch) {
        s.stopped = message;
        batch.items.forEach(function (item) { refuse(s.stopped, lineOf(item, s.stopped), false); });
        for (var k = i + 1; k < batches.length; k++) {
          batches[k].items.forEach(function (item) { refuse(s.stopped, lineOf(item, s.stopped), true); });
        }
      }
      /* A request that got no reply: the server is asked what it stored
         before anything is said, the files it did not store are sent once
         more in the same batch, and only then are the rest told apart. */
      function noReply(batch, again) {
        show(1, true, { text: t.checking, files: batch.items.length });
        return askStored(batch.items, fields, since).then(function (answer) {
          if (!answer) {
            /* The server does not answer: what it stored is not known,
               and the requests after this one are not sent. */
            s.stopped = t.stopped;
            batch.items.forEach(function (item) { refuse(t.unknown, lineOf(item, t.unknown), false); });
            for (var k = i + 1; k < batches.length; k++) {
              batches[k].items.forEach(function (item) { refuse(s.stopped, lineOf(item, s.stopped), true); });
            }
            return;
          }
          s.renamed.push.apply(s.renamed, answer.renamed);
          var left = { items: [], need: 0, bytes: 0 };
          batch.items.forEach(function (item, k) {
            if (answer.stored[k]) {
              s.stored++;
              return;
            }
            left.items.push(item);
            left.bytes += item.file.size;
          });
          if (answer.redirect && !s.redirect) s.redirect = answer.redirect;
          if (!left.items.length) return;
          if (again) {
            left.items.forEach(function (item) { refuse(t.noReply, lineOf(item, t.noReply), false); });
            return;
          }
          show(0, true, { text: t.resending, files: left.items.length });
          return sendBatch(left, fields, function () {}, function () {}).then(function (reply) {
            return take(reply, left, true);
          });
        });
      }
      function take(reply, batch, again) {
        var data = reply && reply.data;
        if (data && typeof data.success_count === "number") return counted(data, batch);
        if (reply) return stop(reply.message || t.error, batch);
        return noReply(batch, again);
      }
      function next() {
        if (i >= batches.length || s.stopped) return Promise.resolve();
        var batch = batches[i];
        show(0, false);
        return sendBatch(batch, fields, function (f) { show(f, false); }, function () { show(1, true); })
          .then(function (reply) { return take(reply, batch, false); })
          .then(function () {
            answered++;
            i++;
            if (i < batches.length) show(0, false);
            return next();
          });
      }
      next().then(function () {
        /* The files not sent, under their reasons. */
        var depthLine = named(t.deepLine, { room: c.room, name: targetName() });
        c.other.forEach(function (p) { refuse(t.typeLine, linePath(p) + ": " + t.typeLine, true); });
        c.deep.forEach(function (p) { refuse(depthLine, linePath(p) + ": " + depthLine, true); });
        c.large.forEach(function (p) { refuse(t.tooLarge, linePath(p) + ": " + t.tooLarge, true); });
        busy = false;
        done = true;
        progress.hidden = true;
        showResult(s, action);
        showCheck();
        /* The summary says what became of the selection; the check comes
           back with the next choice of files. */
        checkEl.hidden = true;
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
