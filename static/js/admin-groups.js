/* The user groups editor: the edit dialog with the permission catalogue and
   the delete button. Saves and deletes send JSON through TV.api (with the
   page's security token); the page reloads after a change. */
(function () {
  "use strict";
  var doc = document;

  function t(key, fallback) { return window.TV.text(key, fallback || key); }
  function $(sel, scope) { return (scope || doc).querySelector(sel); }
  function $all(sel, scope) { return Array.prototype.slice.call((scope || doc).querySelectorAll(sel)); }

  function setStatus(el, ok, message) {
    el.textContent = message || "";
    el.classList.toggle("is-ok", !!ok);
    el.classList.toggle("is-error", !ok);
  }

  function init() {
    var box = $("[data-groups]");
    var dialog = doc.getElementById("tv-group-dialog");
    if (!box || !dialog) return;
    var form = $("[data-group-form]", dialog);
    var status = $("[data-tv-status]", form);
    var title = $("#tv-group-dialog-title", dialog);
    var all = $("[data-perm-all]", form);
    var note = $("[data-system-note]", form);
    var system = false;

    function syncAll() {
      // "All" covers every key: the single keys are shown ticked and locked.
      $all("[name=permissions]", form).forEach(function (cb) {
        cb.disabled = all.checked;
        if (all.checked) cb.checked = true;
      });
      all.disabled = system;
    }

    function open(group) {
      var editing = !!group;
      group = group || { id: 0, group_name: "", description: "", sort_order: 0, status: 1, permissions_all: false, permissions_list: [] };
      system = !!group.is_system;
      form.elements.id.value = group.id;
      // A seed group's untouched name and description are shown in the
      // console's language, as on its card.
      form.elements.group_name.value = group.display_name || group.group_name || "";
      form.elements.group_name.readOnly = system;
      form.elements.description.value = group.display_description || group.description || "";
      form.elements.sort_order.value = group.sort_order || 0;
      form.elements.status.value = group.status === 1 || !group.status ? "1" : "2";
      form.elements.status.disabled = system;
      var keys = group.permissions_list || [];
      all.checked = system || !!group.permissions_all;
      $all("[name=permissions]", form).forEach(function (cb) { cb.checked = keys.indexOf(cb.value) >= 0; });
      note.hidden = !system;
      title.textContent = title.getAttribute(editing ? "data-title-edit" : "data-title-new");
      syncAll();
      setStatus(status, true, "");
      dialog.showModal();
      (system ? form.elements.description : form.elements.group_name).focus();
    }

    all.addEventListener("change", function () {
      if (!all.checked) $all("[name=permissions]", form).forEach(function (cb) { cb.checked = false; });
      syncAll();
    });

    $("[data-group-new]", box).addEventListener("click", function () { open(null); });

    box.addEventListener("click", function (e) {
      var edit = e.target.closest("[data-group-edit]");
      if (edit) {
        edit.disabled = true;
        window.TV.api("/admin/group-get?id=" + encodeURIComponent(edit.getAttribute("data-group-edit"))).then(function (reply) {
          edit.disabled = false;
          if (reply.success) open(reply.data);
          else window.TV.modal.alert(reply.message);
        });
        return;
      }
      var del = e.target.closest("[data-group-delete]");
      if (del) {
        var message = t("groups_confirm_delete").replace("{name}", del.getAttribute("data-name") || "");
        window.TV.modal.confirm(message).then(function (yes) {
          if (!yes) return;
          window.TV.api("/admin/group-delete", { body: { id: parseInt(del.getAttribute("data-group-delete"), 10) } }).then(function (reply) {
            if (reply.success) window.location.reload();
            else window.TV.modal.alert(reply.message);
          });
        });
      }
    });

    $all("[data-dialog-close]", dialog).forEach(function (b) {
      b.addEventListener("click", function () { dialog.close(); });
    });

    form.addEventListener("submit", function (e) {
      e.preventDefault();
      var perms = $all("[name=permissions]", form).filter(function (cb) { return cb.checked; }).map(function (cb) { return cb.value; });
      if (!all.checked && !perms.length) return setStatus(status, false, t("groups_perm_required"));
      var body = {
        id: parseInt(form.elements.id.value, 10) || 0,
        group_name: form.elements.group_name.value,
        description: form.elements.description.value,
        sort_order: parseInt(form.elements.sort_order.value, 10) || 0,
        status: parseInt(form.elements.status.value, 10) || 1,
        permissions_all: all.checked,
        permissions: all.checked ? [] : perms
      };
      var btn = $("[type=submit]", form);
      btn.disabled = true;
      window.TV.api("/admin/group-save", { body: body }).then(function (reply) {
        btn.disabled = false;
        setStatus(status, reply.success, reply.message);
        if (reply.success) window.location.reload();
      });
    });
  }

  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", init);
  else init();
})();
