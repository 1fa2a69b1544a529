/* The writer's editor (/user/document_edit) and the draft preview page
   (/user/document_preview). The editor saves through /user/document_save and
   renders its live preview through /user/document_preview_render, so the
   preview shows what the site's own renderer and sanitiser make of the text.

   Image upload hook: set window.TolvexEditor.uploadImage = async (file) =>
   ({ url, name }) and the toolbar's image button, pasted images and dropped
   images are uploaded through it; without a hook the image button inserts
   an image link to fill in. */
(function () {
  "use strict";

  var PREVIEW_PREFIX = "tv_doc_preview_";

  function postJSON(url, body) {
    return fetch(url, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json", "Accept": "application/json" },
      body: JSON.stringify(body)
    }).then(function (res) {
      // A refusal (413 and the like) carries the server's own message; an
      // answer that is not JSON says its status (TV.readReply).
      return window.TV.readReply(res).then(function (reply) {
        if (res.ok && reply.status === undefined) return reply;
        throw new Error(reply.message);
      });
    });
  }

  // The file-name rule of the save: blanks and the characters a file name
  // cannot hold become "-", lower case.
  function titleFileName(title) {
    return String(title || "").trim().toLowerCase().replace(/[\s<>:"\/\\|?*\u0000-\u001f\u007f]/g, "-");
  }

  // "a\\b//c/" -> "a/b/c"
  function cleanFolder(v) {
    return String(v || "").replace(/\\/g, "/").split("/").map(function (s) { return s.trim(); })
      .filter(function (s) { return s !== ""; }).join("/");
  }

  function segments(path) { return path ? path.split("/").length : 0; }

  function folderOf(path) {
    var p = cleanFolder(path), i = p.lastIndexOf("/");
    return i < 0 ? "" : p.slice(0, i);
  }

  // The folders below place among the known folder paths, relative to it.
  function foldersBelow(all, place) {
    var out = [];
    all.forEach(function (f) {
      if (place && f.indexOf(place + "/") === 0) out.push(f.slice(place.length + 1));
    });
    return out;
  }

  // Hides a first heading that only repeats the title (as the document page
  // does): white space collapsed, letter case as written.
  function markTitleHeading(body, title) {
    var first = body.firstElementChild;
    var norm = function (t) { return String(t || "").replace(/\s+/g, " ").trim(); };
    if (first && first.tagName === "H1" && norm(title) && norm(first.textContent) === norm(title)) {
      first.classList.add("tv-doc__title-repeat");
    }
  }

  function randomKey() {
    var chars = "abcdefghijklmnopqrstuvwxyz0123456789", out = PREVIEW_PREFIX;
    var bytes = new Uint8Array(24);
    window.crypto.getRandomValues(bytes);
    for (var i = 0; i < bytes.length; i++) out += chars[bytes[i] % chars.length];
    return out;
  }

  function debounce(fn, ms) {
    var t = 0;
    return function () {
      clearTimeout(t);
      t = setTimeout(fn, ms);
    };
  }

  // Drafts kept for the preview page are dropped after a day.
  function dropOldDrafts() {
    try {
      var cutoff = Date.now() - 86400000, old = [];
      for (var i = 0; i < localStorage.length; i++) {
        var k = localStorage.key(i);
        if (!k || k.indexOf(PREVIEW_PREFIX) !== 0) continue;
        var d = null;
        try { d = JSON.parse(localStorage.getItem(k) || "null"); } catch (e) { d = null; }
        if (!d || !(d.at > cutoff)) old.push(k);
      }
      old.forEach(function (k) { localStorage.removeItem(k); });
    } catch (e) { /* storage disabled */ }
  }

  // A code block or table of a preview wider than its column scrolls
  // sideways: it takes the focus, with a name (texts from holder's
  // data-text-code and data-text-table), so the keyboard can scroll it.
  function markScrollers(root, holder) {
    root.querySelectorAll("pre, table").forEach(function (el) {
      if (el.scrollWidth <= el.clientWidth + 1 || el.hasAttribute("tabindex")) return;
      el.tabIndex = 0;
      // A table keeps its own role; a code block becomes a named region.
      if (el.tagName === "PRE") el.setAttribute("role", "region");
      el.setAttribute("aria-label", holder.getAttribute(el.tagName === "PRE" ? "data-text-code" : "data-text-table") || "");
    });
  }

  // ---- the editor page ----

  function initEditor(form) {
    var ds = form.dataset;
    var state = {
      id: parseInt(ds.documentId, 10) || 0,
      projectID: parseInt(ds.projectId, 10) || 0,
      published: ds.published === "1",
      dirty: false,
      saving: false,
      previewKey: ""
    };
    var titleInput = form.querySelector("#tv-editor-title");
    var nameInput = form.querySelector("#tv-editor-name");
    var folderInput = form.querySelector("#tv-editor-folder");
    var folderList = form.querySelector("#tv-editor-folders");
    var folderPaths = [];
    try { folderPaths = JSON.parse((form.querySelector("#tv-editor-folder-paths") || {}).textContent || "[]") || []; } catch (e) { folderPaths = []; }
    var descInput = form.querySelector("#tv-editor-description");
    var commentsInput = form.querySelector("#tv-editor-comments");
    var dirSelect = form.querySelector("#tv-editor-directory");
    var catSelect = form.querySelector("#tv-editor-category");
    var dirLabel = form.querySelector("#tv-editor-dir");
    var stateEl = form.querySelector("#tv-editor-state");
    var errorEl = form.querySelector("#tv-editor-error");
    var previewBody = form.querySelector("[data-editor-preview]");
    var panes = form.querySelector(".tv-editor__panes");
    var textarea = form.querySelector("#tv-editor-content");
    var imageInput = form.querySelector("[data-editor-image-input]");

    var api = window.TolvexEditor = window.TolvexEditor || {};
    var mde = null;

    function content() { return mde ? mde.value() : textarea.value; }

    function insertText(text) {
      if (mde) {
        var cm = mde.codemirror;
        cm.replaceSelection(text);
        cm.focus();
      } else {
        var s = textarea.selectionStart, e = textarea.selectionEnd, v = textarea.value;
        textarea.value = v.slice(0, s) + text + v.slice(e);
        textarea.selectionStart = textarea.selectionEnd = s + text.length;
        markDirty();
      }
    }
    api.insertText = insertText;

    function uploadImages(files) {
      if (typeof api.uploadImage !== "function") return false;
      Array.prototype.forEach.call(files, function (file) {
        if (!/^image\//.test(file.type || "")) return;
        Promise.resolve(api.uploadImage(file)).then(function (r) {
          if (r && r.url) insertText("![" + (r.name || file.name || "") + "](" + r.url + ")");
        }).catch(function (err) { showError(err && err.message ? err.message : String(err)); });
      });
      return true;
    }

    function requestImage() {
      if (typeof api.uploadImage === "function" && imageInput) {
        imageInput.value = "";
        imageInput.click();
        return;
      }
      insertText("![](https://)");
    }
    if (imageInput) imageInput.addEventListener("change", function () { uploadImages(imageInput.files); });

    function setState(name) {
      var text = { saved: ds.textSaved, unsaved: ds.textUnsaved, saving: ds.textSaving, failed: ds.textFailed, "new": ds.textNew }[name];
      stateEl.dataset.state = name;
      stateEl.textContent = text || "";
    }

    function showError(msg) {
      errorEl.textContent = msg || "";
      errorEl.hidden = !msg;
    }

    function markDirty() {
      if (!state.dirty) {
        state.dirty = true;
        setState("unsaved");
      }
      schedulePreview();
    }

    // Live preview through the server's renderer.
    var previewSeq = 0;
    function renderPreview() {
      var md = content();
      if (state.previewKey) storeDraft(state.previewKey);
      if (!md.trim()) {
        previewBody.innerHTML = "";
        var p = document.createElement("p");
        p.className = "tv-editor__placeholder";
        p.textContent = ds.textPreviewEmpty;
        previewBody.appendChild(p);
        return;
      }
      var seq = ++previewSeq;
      postJSON("/user/document_preview_render", { content: md }).then(function (r) {
        if (seq !== previewSeq) return;
        if (!r.success) throw new Error(r.message || "");
        // The server's sanitiser has made this HTML safe to insert.
        previewBody.innerHTML = (r.data && r.data.html) || "";
        markScrollers(previewBody, form);
      }).catch(function () {
        if (seq !== previewSeq) return;
        previewBody.textContent = ds.textPreviewFailed;
      });
    }
    var schedulePreview = debounce(renderPreview, 350);

    function storeDraft(key) {
      try {
        localStorage.setItem(key, JSON.stringify({ title: titleInput.value, content: content(), at: Date.now() }));
      } catch (e) { /* storage full or disabled: the preview page says so */ }
    }

    function openPreview() {
      if (!state.previewKey) state.previewKey = randomKey();
      storeDraft(state.previewKey);
      window.open("/user/document_preview?key=" + encodeURIComponent(state.previewKey), "_blank", "noopener");
    }

    // The project and directory the document goes to. A saved document whose
    // place and folder were not changed stays where it is.
    function place() {
      return (dirSelect ? dirSelect.value : "") + "|" + (catSelect ? catSelect.value : "");
    }
    function selectedCategory() {
      var cat = catSelect ? parseInt(catSelect.value, 10) || 0 : 0;
      return cat > 0 ? catSelect.selectedOptions[0] : null;
    }
    function selectedDirectory() {
      return dirSelect && dirSelect.selectedOptions ? dirSelect.selectedOptions[0] : null;
    }
    // The logical path of the chosen place (a user category or a directory).
    function placePath() {
      var cat = selectedCategory();
      if (cat) return cat.dataset.path || "";
      var opt = selectedDirectory();
      return opt ? opt.dataset.path || "" : dirLabel.dataset.initial || "";
    }
    // The part of the chosen directory's path below its site project's root
    // (the closest directory of level 0 above it in the list).
    function directoryInner(opt) {
      if (!opt) return "";
      var root = opt;
      while (root && (parseInt(root.dataset.level, 10) || 0) > 0) root = root.previousElementSibling;
      var path = opt.dataset.path || "", top = root ? root.dataset.path || "" : "";
      return top && path.indexOf(top + "/") === 0 ? path.slice(top.length + 1) : "";
    }
    // The document's folder below the chosen place.
    function currentFolder() {
      var folder = folderOf(ds.slug || ""), base = placePath();
      if (!folder || !base) return "";
      if (folder === base) return "";
      return folder.indexOf(base + "/") === 0 ? folder.slice(base.length + 1) : "";
    }
    if (folderInput) folderInput.value = currentFolder();
    var initialPlace = place();
    var initialFolder = folderInput ? cleanFolder(folderInput.value) : "";

    function folder() { return folderInput ? cleanFolder(folderInput.value) : ""; }
    function moved() { return place() !== initialPlace || folder() !== initialFolder; }

    function target() {
      if (state.id > 0 && !moved()) return { project: state.projectID, directory: 0 };
      var cat = selectedCategory();
      if (cat) return { project: parseInt(cat.value, 10), directory: 0, inner: "" };
      var opt = selectedDirectory();
      if (opt) return { project: parseInt(opt.dataset.projectId, 10) || state.projectID, directory: parseInt(opt.value, 10) || 0, inner: directoryInner(opt) };
      return { project: state.projectID, directory: 0, inner: "" };
    }

    // Segments of the stored path: five at most, six in a user category.
    function tooDeep() {
      var limit = selectedCategory() ? 6 : 5;
      return segments(placePath()) + segments(folder()) + 1 > limit;
    }

    function fillFolders() {
      if (!folderList) return;
      folderList.textContent = "";
      foldersBelow(folderPaths, placePath()).forEach(function (f) {
        var o = document.createElement("option");
        o.value = f;
        folderList.appendChild(o);
      });
    }

    function updateDirLabel() {
      var path = placePath();
      dirLabel.textContent = path ? path + "/" : "";
      fillFolders();
    }

    function fileName() {
      var n = nameInput.value.trim();
      if (!n && state.id > 0) n = ds.name || "";
      if (!n && folder()) n = titleFileName(titleInput.value);
      if (n && !/\.(md|markdown)$/i.test(n)) n += ".md";
      return n;
    }

    function save(action) {
      if (state.saving) return;
      showError("");
      if (!titleInput.value.trim()) {
        titleInput.focus();
        showError(titleInput.validationMessage || ds.textFailed);
        return;
      }
      var t = target();
      var body = {
        id: state.id,
        project_id: t.project,
        directory_id: t.directory,
        title: titleInput.value,
        content: content(),
        description: descInput.value,
        action: action,
        comments_enabled: !!(commentsInput && commentsInput.checked)
      };
      if (folderInput && tooDeep()) {
        folderInput.focus();
        showError(ds.textTooDeep);
        return;
      }
      var sub = folder();
      if (state.id > 0 && !moved()) {
        body.slug = nameInput.value.trim();
      } else if (state.id > 0) {
        // Moved to another place or folder: the whole path inside the
        // target project, which the save puts below the project's prefix.
        body.directory_id = 0;
        body.file_path = [t.inner, sub, fileName()].filter(function (x) { return x; }).join("/");
      } else {
        body.file_path = [sub, fileName()].filter(function (x) { return x; }).join("/");
      }
      state.saving = true;
      var wasDirty = state.dirty;
      state.dirty = false;
      setState("saving");
      postJSON("/user/document_save", body).then(function (r) {
        if (!r.success) throw new Error(r.message || ds.textFailed);
        var data = r.data || {};
        if (data.id > 0 && state.id !== data.id) {
          // From now on the page edits the saved document.
          var heading = document.querySelector(".tv-topbar__title");
          if (heading) heading.textContent = ds.textEditTitle;
          document.title = document.title.replace(/^[^-]*-/, ds.textEditTitle + " -");
          state.id = data.id;
          state.projectID = t.project;
          form.dataset.documentId = String(data.id);
          if (window.history && history.replaceState) {
            history.replaceState(null, "", "/user/document_edit?id=" + data.id + "&project_id=" + t.project);
          }
        }
        state.projectID = t.project;
        initialPlace = place();
        initialFolder = folder();
        var saved = [folder(), fileName().replace(/\.(md|markdown)$/i, "")].filter(function (x) { return x; }).join("/");
        ds.slug = (placePath() ? placePath() + "/" : "") + saved;
        ds.name = fileName().replace(/\.(md|markdown)$/i, "");
        var where = form.querySelector("#tv-editor-where");
        if (where) where.textContent = ds.slug;
        state.published = action !== "draft" && data.audit_status === 1;
        form.dataset.published = state.published ? "1" : "0";
        form.dataset.status = action === "draft" ? "0" : "1";
        if (data.redirect_url) form.querySelector("[data-editor-back]").setAttribute("href", data.redirect_url);
        setState(state.dirty ? "unsaved" : "saved");
        stateEl.title = r.message || "";
        if (window.TolvexToast) window.TolvexToast(r.message); else stateEl.textContent = r.message || ds.textSaved;
      }).catch(function (err) {
        state.dirty = state.dirty || wasDirty;
        setState("failed");
        showError(err && err.message ? err.message : ds.textFailed);
      }).then(function () { state.saving = false; });
    }

    // Enter in a list item starts the next item with its marker ("- ",
    // "2. "). A writer who types the marker again right there ("- a",
    // Enter, "- b") means one item, not an item holding an empty list: the
    // marker typed replaces the one the editor put in, as long as nothing
    // else was typed on that line.
    function typedListMarkers(cm) {
      var ITEM = /(?:[-*+]|\d+[.)]) (?:\[[ xX]\] )?$/;
      var MARKER = /^(?:[-*+]|\d+[.)]) $/;
      var continued = [];  // the lines Enter started: number and text put in
      cm.addKeyMap({
        Enter: function (editor) {
          var passed = editor.execCommand("newlineAndIndentContinueMarkdownList");
          continued = editor.listSelections().map(function (range) {
            return { line: range.head.line, text: editor.getLine(range.head.line).slice(0, range.head.ch) };
          }).filter(function (c) { return ITEM.test(c.text); });
          return passed;
        }
      });
      cm.on("inputRead", function (editor, change) {
        var at = change.from.line;
        var own = continued.filter(function (c) { return c.line === at; })[0];
        if (!own) { continued = []; return; }
        if (change.text.length !== 1 || change.text[0] !== " ") return;
        var before = editor.getLine(at).slice(0, change.from.ch + 1);
        if (before.indexOf(own.text) !== 0) { continued = []; return; }
        var typed = before.slice(own.text.length);
        if (!MARKER.test(typed)) return;
        continued = continued.filter(function (c) { return c !== own; });
        // What stood before the marker put in (indent, a quote's "> ") stays.
        var lead = own.text.replace(ITEM, "");
        editor.replaceRange(lead + typed, { line: at, ch: 0 }, { line: at, ch: before.length }, "+input");
      });
    }

    // Tab indents in the text (a list item nests); Escape lets the next Tab
    // or Shift+Tab move the focus on, so the keyboard is never held in the
    // editor. Any other key, or the focus coming back, makes Tab indent again.
    function keyboardExits(cm) {
      var released = false;
      cm.on("keydown", function (editor, e) {
        if (e.key === "Escape") released = true;
        else if (e.key === "Tab") { if (released) e.codemirrorIgnore = true; }
        else if (["Shift", "Control", "Alt", "Meta"].indexOf(e.key) < 0) released = false;
      });
      cm.on("focus", function () { released = false; });
      var label = form.querySelector('label[for="' + textarea.id + '"]');
      if (label) cm.setOption("screenReaderLabel", label.textContent);
      var hint = textarea.getAttribute("aria-describedby");
      if (hint) cm.getInputField().setAttribute("aria-describedby", hint);
    }

    // The toolbar is one tab stop; the arrow keys, Home and End move along it.
    function toolbarKeys(bar) {
      if (!bar) return;
      var buttons = Array.prototype.slice.call(bar.querySelectorAll("button"));
      if (!buttons.length) return;
      bar.setAttribute("role", "toolbar");
      if (ds.tbLabel) bar.setAttribute("aria-label", ds.tbLabel);
      function stop(b) { buttons.forEach(function (x) { x.tabIndex = x === b ? 0 : -1; }); }
      stop(buttons[0]);
      bar.addEventListener("focusin", function (e) { if (buttons.indexOf(e.target) >= 0) stop(e.target); });
      bar.addEventListener("keydown", function (e) {
        var at = buttons.indexOf(document.activeElement);
        if (at < 0 || e.altKey || e.ctrlKey || e.metaKey) return;
        var to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: buttons.length - 1 }[e.key];
        if (to === undefined) return;
        e.preventDefault();
        to = (to + buttons.length) % buttons.length;
        stop(buttons[to]);
        buttons[to].focus();
      });
    }

    // Ctrl+S keeps the document's state: a published document is saved
    // published, everything else as a draft.
    function quickSave() { save(form.dataset.status === "1" ? "publish" : "draft"); }

    if (window.EasyMDE) {
      var toolbar = [
        { name: "bold", action: EasyMDE.toggleBold, className: "bx bx-bold", title: ds.tbBold + " (Ctrl+B)" },
        { name: "italic", action: EasyMDE.toggleItalic, className: "bx bx-italic", title: ds.tbItalic + " (Ctrl+I)" },
        { name: "heading", action: EasyMDE.toggleHeadingSmaller, className: "bx bx-heading", title: ds.tbHeading + " (Ctrl+H)" },
        "|",
        { name: "quote", action: EasyMDE.toggleBlockquote, className: "bx bxs-quote-alt-left", title: ds.tbQuote },
        { name: "unordered-list", action: EasyMDE.toggleUnorderedList, className: "bx bx-list-ul", title: ds.tbUl },
        { name: "ordered-list", action: EasyMDE.toggleOrderedList, className: "bx bx-list-ol", title: ds.tbOl },
        { name: "code", action: EasyMDE.toggleCodeBlock, className: "bx bx-code-block", title: ds.tbCode },
        { name: "table", action: EasyMDE.drawTable, className: "bx bx-table", title: ds.tbTable },
        "|",
        { name: "link", action: EasyMDE.drawLink, className: "bx bx-link", title: ds.tbLink + " (Ctrl+K)" },
        { name: "image", action: requestImage, className: "bx bx-image-add", title: ds.tbImage },
        "|",
        { name: "undo", action: EasyMDE.undo, className: "bx bx-undo", title: ds.tbUndo },
        { name: "redo", action: EasyMDE.redo, className: "bx bx-redo", title: ds.tbRedo }
      ];
      mde = new EasyMDE({
        element: textarea,
        autoDownloadFontAwesome: false,
        spellChecker: false,
        nativeSpellcheck: true,
        status: false,
        forceSync: true,
        toolbar: toolbar,
        minHeight: "420px",
        tabSize: 4,
        indentWithTabs: false,
        renderingConfig: { codeSyntaxHighlighting: false },
        shortcuts: { togglePreview: null, toggleSideBySide: null, toggleFullScreen: null }
      });
      mde.codemirror.on("change", markDirty);
      typedListMarkers(mde.codemirror);
      keyboardExits(mde.codemirror);
      toolbarKeys(mde.toolbar_div || form.querySelector(".editor-toolbar"));
      mde.codemirror.on("paste", function (cm, e) {
        var files = e.clipboardData && e.clipboardData.files;
        if (files && files.length && uploadImages(files)) e.preventDefault();
      });
      mde.codemirror.on("drop", function (cm, e) {
        var files = e.dataTransfer && e.dataTransfer.files;
        if (files && files.length && uploadImages(files)) e.preventDefault();
      });
    } else {
      textarea.addEventListener("input", markDirty);
    }
    api.editor = mde;

    [titleInput, nameInput, folderInput, descInput, commentsInput, dirSelect, catSelect].forEach(function (el) {
      if (el) el.addEventListener(el.tagName === "INPUT" && el.type !== "checkbox" ? "input" : "change", markDirty);
    });
    if (dirSelect) dirSelect.addEventListener("change", updateDirLabel);
    if (catSelect) catSelect.addEventListener("change", updateDirLabel);
    updateDirLabel();

    form.addEventListener("submit", function (e) { e.preventDefault(); quickSave(); });
    form.querySelectorAll("[data-editor-save]").forEach(function (b) {
      b.addEventListener("click", function () { save(b.dataset.editorSave); });
    });
    form.querySelector("[data-editor-open-preview]").addEventListener("click", openPreview);
    document.addEventListener("keydown", function (e) {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === "s" || e.key === "S")) {
        e.preventDefault();
        quickSave();
      }
    }, true);
    window.addEventListener("beforeunload", function (e) {
      if (!state.dirty) return;
      e.preventDefault();
      e.returnValue = ds.textLeave;
      return ds.textLeave;
    });

    form.querySelectorAll("[data-editor-tab]").forEach(function (tab) {
      tab.addEventListener("click", function () {
        var view = tab.dataset.editorTab;
        panes.dataset.view = view;
        form.querySelectorAll("[data-editor-tab]").forEach(function (t) { t.setAttribute("aria-selected", String(t === tab)); });
        if (view === "write" && mde) mde.codemirror.refresh();
        if (view === "preview") markScrollers(previewBody, form);
      });
    });

    renderPreview();
  }

  // ---- the draft preview page ----

  function initPreviewPage(page) {
    var key = page.dataset.previewKey;
    var titleEl = page.querySelector("[data-preview-title]");
    var bodyEl = page.querySelector("[data-preview-body]");
    function show() {
      var draft = null;
      try { draft = JSON.parse(localStorage.getItem(key) || "null"); } catch (e) { draft = null; }
      if (!draft) {
        bodyEl.textContent = page.dataset.textMissing;
        return;
      }
      titleEl.textContent = draft.title || "";
      if (draft.title) document.title = draft.title;
      postJSON("/user/document_preview_render", { content: draft.content || "" }).then(function (r) {
        if (!r.success) throw new Error(r.message || "");
        bodyEl.innerHTML = (r.data && r.data.html) || "";
        markTitleHeading(bodyEl, draft.title);
        markScrollers(bodyEl, page);
      }).catch(function () { bodyEl.textContent = page.dataset.textFailed; });
    }
    window.addEventListener("storage", function (e) { if (e.key === key) show(); });
    show();
  }

  function start() {
    var form = document.getElementById("tv-editor");
    if (form) {
      dropOldDrafts();
      initEditor(form);
    }
    var page = document.getElementById("tv-editor-preview-page");
    if (page) initPreviewPage(page);
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
