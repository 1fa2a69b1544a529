/* The category editor and the directory screens of the console. Every
   write goes through TV.api, which sends the page's security token. */
(function () {
  "use strict";
  var doc = document;
  var root = doc.querySelector("[data-cat-editor]");
  if (!root) return;

  function t(key, fallback) {
    var m = window.TV_CAT_I18N || {};
    var g = window.TV_I18N || {};
    return m[key] || g[key] || fallback || key;
  }
  function $(sel, scope) { return (scope || doc).querySelector(sel); }
  function $all(sel, scope) { return Array.prototype.slice.call((scope || doc).querySelectorAll(sel)); }
  // The text of a count: its "_one" form for 1.
  function counted(key, fallback, n) { return fmt(n === 1 ? t(key + "_one", fallback) : t(key, fallback), [n]); }
  function fmt(s, vals) { return String(s).replace(/%([sd])/g, function () { return vals.length ? vals.shift() : ""; }); }
  function setStatus(el, ok, message) {
    if (!el) return;
    el.textContent = message || "";
    el.classList.toggle("is-ok", !!ok);
    el.classList.toggle("is-error", !ok);
  }
  function post(url, body) { return window.TV.api(url, { method: "POST", body: body }); }
  function confirmBox(message) {
    if (window.TV && window.TV.modal && window.TV.modal.confirm) return window.TV.modal.confirm(message);
    return Promise.resolve(window.confirm(message));
  }

  /* ---- the category tree ---- */
  var rowsBox = $("[data-cat-rows]", root);
  var tmpl = $("[data-cat-template]", root);
  var state = [];
  var seq = 0;

  function parentOptions(select, selfId, value) {
    select.innerHTML = "";
    var none = doc.createElement("option");
    none.value = "0";
    none.textContent = t("root", "(top level)");
    select.appendChild(none);
    state.forEach(function (d) {
      if (d.id === selfId || d.level >= 3) return;
      var o = doc.createElement("option");
      o.value = String(d.id);
      o.textContent = new Array(d.level + 1).join("\u2014 ") + (d.name || d.slug) + " (/" + d.full_slug + ")";
      select.appendChild(o);
    });
    select.value = String(value || 0);
  }

  function renderTree() {
    rowsBox.innerHTML = "";
    $("[data-cat-empty]", root).hidden = state.length > 0;
    state.forEach(function (d) {
      var node = tmpl.content.firstElementChild.cloneNode(true);
      node.setAttribute("data-id", d.id);
      node.style.setProperty("--tv-level", d.level);
      $all("[data-id-for]", node).forEach(function (label) {
        var f = label.getAttribute("data-id-for");
        var id = "cat-" + (++seq) + "-" + f;
        label.htmlFor = id;
        $("[data-f=" + f + "]", node).id = id;
      });
      $(".tv-catrow__icon", node).className = "tv-catrow__icon " + (d.icon || "bx bx-book");
      $("[data-v=path]", node).textContent = "/" + d.path_prefix + (d.level > 0 ? "/" + d.full_slug.split("/").slice(1).join("/") : "");
      $("[data-v=level]", node).textContent = d.level === 0 ? t("top_level", "Top level") : fmt(t("level", "Level %d"), [d.level]);
      $("[data-v=docs]", node).textContent = counted("docs", "%d documents", d.document_count || 0);
      $("[data-f=name]", node).value = d.name || "";
      $("[data-f=slug]", node).value = d.slug || "";
      $("[data-f=icon]", node).value = d.icon || "";
      $("[data-f=sort_order]", node).value = d.sort_order;
      $("[data-f=visible]", node).checked = !!d.visible;
      var def = $("[data-f=is_default]", node);
      def.checked = d.level === 0 && !!d.is_default;
      $("[data-default-wrap]", node).hidden = d.level !== 0;
      parentOptions($("[data-f=parent_id]", node), d.id, d.parent_id);
      $("[data-cat-delete]", node).addEventListener("click", function () { removeCategory(d); });
      rowsBox.appendChild(node);
    });
    var defRow = state.filter(function (d) { return d.level === 0 && d.is_default; })[0];
    $("[data-cat-default]", root).textContent = defRow ? fmt(t("default_is", "Default: %s"), ["/" + defRow.path_prefix]) : t("default_none", "No default");
    parentOptions($("#cat-new-parent"), -1, 0);
    toggleRootOnly();
  }

  function load() {
    return window.TV.api("/admin/public-categories-get").then(function (reply) {
      if (!reply || !reply.success) return setStatus($("[data-cat-status]", root), false, reply && reply.message);
      state = reply.data.directories || [];
      renderTree();
      var mode = reply.data.homepage_mode === "portal" ? "portal" : "redirect";
      $all("[name=homepage_mode]", root).forEach(function (r) { r.checked = r.value === mode; });
    });
  }

  function collect() {
    return $all(".tv-catrow", rowsBox).map(function (node) {
      return {
        id: Number(node.getAttribute("data-id")),
        parent_id: Number($("[data-f=parent_id]", node).value) || 0,
        slug: $("[data-f=slug]", node).value.trim(),
        name: $("[data-f=name]", node).value.trim(),
        icon: $("[data-f=icon]", node).value.trim(),
        sort_order: Number($("[data-f=sort_order]", node).value) || 0,
        visible: $("[data-f=visible]", node).checked,
        is_default: $("[data-f=is_default]", node).checked
      };
    });
  }

  $("[data-cat-save]", root).addEventListener("click", function () {
    var status = $("[data-cat-status]", root);
    setStatus(status, true, "");
    post("/admin/public-categories-save", { directories: collect() }).then(function (reply) {
      setStatus(status, reply.success, reply.message || (reply.success ? t("saved") : t("save_failed")));
      if (reply.success) load();
    });
  });
  $("[data-cat-reload]", root).addEventListener("click", function () { setStatus($("[data-cat-status]", root), true, ""); load(); });

  function removeCategory(d) {
    confirmBox(fmt(t("confirm_delete", "Delete %s and its sub-categories?"), [d.name || d.slug])).then(function (yes) {
      if (!yes) return;
      post("/admin/public-categories-delete", { id: d.id }).then(function (reply) {
        setStatus($("[data-cat-status]", root), reply.success, reply.message);
        if (reply.success) load();
      });
    });
  }

  var createForm = $("[data-cat-create]", root);
  function toggleRootOnly() {
    var isRoot = (Number(createForm.parent_id.value) || 0) === 0;
    $("[data-root-only]", createForm).hidden = !isRoot;
  }
  createForm.parent_id.addEventListener("change", toggleRootOnly);
  createForm.addEventListener("submit", function (e) {
    e.preventDefault();
    var status = $("[data-create-status]", createForm);
    var body = {
      category_name: createForm.category_name.value,
      display_name: createForm.display_name.value,
      path_prefix: createForm.path_prefix.value,
      description: createForm.description.value,
      parent_id: Number(createForm.parent_id.value) || 0,
      visible: createForm.visible.checked
    };
    post("/admin/category-create", body).then(function (reply) {
      setStatus(status, reply.success, reply.message);
      if (reply.success) { createForm.reset(); load(); }
    });
  });

  $("[data-cat-home]", root).addEventListener("submit", function (e) {
    e.preventDefault();
    var picked = $("[name=homepage_mode]:checked", root);
    post("/admin/public-categories-homepage-mode", { homepage_mode: picked ? picked.value : "redirect" }).then(function (reply) {
      setStatus($("[data-home-status]", root), reply.success, reply.message);
    });
  });

  /* ---- the directory map ---- */
  var dirRows = $("[data-dir-rows]", root);
  function loadMap() {
    return window.TV.api("/admin/directories?format=json").then(function (reply) {
      dirRows.innerHTML = "";
      var list = (reply && reply.data && reply.data.directories) || [];
      list.sort(function (a, b) { return a.path_prefix < b.path_prefix ? -1 : 1; });
      $("[data-dir-empty]", root).hidden = list.length > 0;
      list.forEach(function (d) {
        var tr = doc.createElement("tr");
        var c1 = doc.createElement("td"); var code = doc.createElement("code"); code.textContent = d.url_pattern; c1.appendChild(code);
        var c2 = doc.createElement("td"); c2.className = "tv-break"; c2.textContent = d.directory;
        var c3 = doc.createElement("td"); c3.textContent = d.doc_count;
        var c4 = doc.createElement("td"); c4.className = "tv-nowrap";
        var del = doc.createElement("button");
        del.type = "button";
        del.className = "tv-btn tv-btn--ghost tv-btn--sm tv-btn--danger";
        del.innerHTML = '<i class="bx bx-trash" aria-hidden="true"></i>';
        del.appendChild(doc.createTextNode(t("dir_delete", "Delete")));
        del.addEventListener("click", function () {
          confirmBox(fmt(t("dir_confirm_delete", "Remove %s?"), [d.url_pattern])).then(function (yes) {
            if (!yes) return;
            post("/admin/directory-delete", { path_prefix: d.path_prefix }).then(function (r) {
              setStatus($("[data-dir-status]", root), r.success, r.message);
              if (r.success) loadMap();
            });
          });
        });
        c4.appendChild(del);
        [c1, c2, c3, c4].forEach(function (c) { tr.appendChild(c); });
        dirRows.appendChild(tr);
      });
    });
  }
  var addForm = $("[data-dir-add]", root);
  addForm.addEventListener("submit", function (e) {
    e.preventDefault();
    post("/admin/directory-save", { path_prefix: addForm.path_prefix.value.trim(), directory: addForm.directory.value.trim() }).then(function (r) {
      setStatus($("[data-dir-status]", root), r.success, r.message);
      if (r.success) { addForm.reset(); loadMap(); }
    });
  });

  /* ---- logical directories ---- */
  var treeRows = $("[data-tree-rows]", root);
  // The tree comes one level at a time: the directories first, then the
  // folders below one, asked for when it is opened.
  function treeItem(d) {
    var li = doc.createElement("li");
    li.className = "tv-dirtree__item";
    li.style.setProperty("--tv-level", (d.path.split("/").length - 1));
    var icon = doc.createElement("i");
    icon.className = "bx " + (d.subdir ? "bx-folder" : "bx-book") + " tv-dirtree__icon";
    icon.setAttribute("aria-hidden", "true");
    var name = doc.createElement("span");
    name.className = "tv-dirtree__path";
    name.textContent = d.path;
    var kind = doc.createElement("span");
    kind.className = "tv-pill";
    kind.textContent = d.subdir ? t("folder", "Folder") : t("category", "Category");
    var tools = doc.createElement("span");
    tools.className = "tv-dirtree__tools";
    if (d.has_children) {
      var open = doc.createElement("button");
      open.type = "button";
      open.className = "tv-btn tv-btn--ghost tv-btn--sm";
      open.textContent = t("tree_open", "Open");
      open.setAttribute("aria-expanded", "false");
      var children = null;
      open.addEventListener("click", function () {
        if (children) {
          var shown = open.getAttribute("aria-expanded") === "true";
          children.forEach(function (c) { c.hidden = shown; });
          open.setAttribute("aria-expanded", shown ? "false" : "true");
          open.textContent = shown ? t("tree_open", "Open") : t("tree_close", "Close");
          return;
        }
        open.disabled = true;
        window.TV.api("/admin/directory-tree?path=" + encodeURIComponent(d.path)).then(function (reply) {
          open.disabled = false;
          if (!reply || !reply.success) {
            setStatus($("[data-tree-status]", root), false, reply && reply.message);
            return;
          }
          children = [];
          var after = li;
          ((reply.data && reply.data.directories) || []).forEach(function (c) {
            var item = treeItem(c);
            after.after(item);
            after = item;
            children.push(item);
          });
          open.setAttribute("aria-expanded", "true");
          open.textContent = t("tree_close", "Close");
        });
      });
      tools.appendChild(open);
    }
    var info = doc.createElement("button");
    info.type = "button";
    info.className = "tv-btn tv-btn--ghost tv-btn--sm";
    info.textContent = t("tree_info", "Counts");
    info.addEventListener("click", function () {
      window.TV.api("/admin/directory-info?path=" + encodeURIComponent(d.path)).then(function (r) {
        setStatus($("[data-tree-status]", root), r.success, r.success ? fmt(t("tree_info_text", "%s: %s, %s"), [d.path, counted("tree_info_docs", "%d documents", r.data.doc_count), counted("tree_info_subdirs", "%d sub-folders", r.data.subdir_count)]) : r.message);
      });
    });
    var purge = doc.createElement("button");
    purge.type = "button";
    purge.className = "tv-btn tv-btn--ghost tv-btn--sm tv-btn--danger";
    purge.textContent = t("tree_purge", "Delete with documents");
    purge.addEventListener("click", function () {
      confirmBox(fmt(t("tree_confirm_purge", "Delete %s and every document in it for good?"), [d.path])).then(function (yes) {
        if (!yes) return;
        post("/admin/directory-delete-from-docs", { path: d.path }).then(function (r) {
          setStatus($("[data-tree-status]", root), r.success, r.message);
          if (r.success) { loadTree(); load(); }
        });
      });
    });
    tools.appendChild(info);
    tools.appendChild(purge);
    [icon, name, kind, tools].forEach(function (c) { li.appendChild(c); });
    return li;
  }
  function loadTree() {
    return window.TV.api("/admin/directory-tree").then(function (reply) {
      treeRows.innerHTML = "";
      var list = (reply && reply.data && reply.data.directories) || [];
      $("[data-tree-empty]", root).hidden = list.length > 0;
      list.sort(function (a, b) { return a.path < b.path ? -1 : a.path > b.path ? 1 : 0; });
      list.forEach(function (d) { treeRows.appendChild(treeItem(d)); });
    });
  }
  $("[data-tree-reload]", root).addEventListener("click", loadTree);

  load();
  loadMap();
  loadTree();
})();
