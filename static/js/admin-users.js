/* The user list of the admin console: the edit dialog (create or change an
   account) and the delete button. Writes go through TV.api, which sends the
   page's security token; the page reloads after a change so the list shows
   the stored rows. */
(function () {
  "use strict";
  var doc = document;

  function t(key, fallback) { return window.TV.text(key, fallback || key); }
  function $(sel, scope) { return (scope || doc).querySelector(sel); }

  function setStatus(el, ok, message) {
    el.textContent = message || "";
    el.classList.toggle("is-ok", !!ok);
    el.classList.toggle("is-error", !ok);
  }

  function init() {
    var box = $("[data-users]");
    var dialog = doc.getElementById("tv-user-dialog");
    if (!box || !dialog) return;
    var form = $("[data-user-form]", dialog);
    var status = $("[data-tv-status]", form);
    var title = $("#tv-user-dialog-title", dialog);
    var password = form.elements.password;
    var help = doc.getElementById("uf-password-help");

    function open(user) {
      var editing = !!user;
      user = user || { userid: 0, username: "", email: "", nickname: "", gid: 4, status: 1, money: 0 };
      form.elements.userid.value = user.userid;
      form.elements.username.value = user.username || "";
      form.elements.email.value = user.email || "";
      form.elements.nickname.value = user.nickname || "";
      password.value = "";
      var gid = String(user.gid);
      if (!Array.prototype.some.call(form.elements.gid.options, function (o) { return o.value === gid; })) {
        var o = doc.createElement("option");
        o.value = gid;
        o.textContent = "#" + gid;
        form.elements.gid.appendChild(o);
      }
      form.elements.gid.value = gid;
      var st = String(user.status || 1);
      form.elements.status.value = st === "1" ? "1" : "2";
      form.elements.money.value = Number(user.money || 0).toFixed(2);
      title.textContent = title.getAttribute(editing ? "data-title-edit" : "data-title-new");
      help.textContent = password.getAttribute(editing ? "data-help-edit" : "data-help-new");
      setStatus(status, true, "");
      dialog.showModal();
      form.elements.username.focus();
    }

    $("[data-user-new]", box).addEventListener("click", function () { open(null); });

    box.addEventListener("click", function (e) {
      var edit = e.target.closest("[data-user-edit]");
      if (edit) {
        edit.disabled = true;
        window.TV.api("/admin/user-get?id=" + encodeURIComponent(edit.getAttribute("data-user-edit"))).then(function (reply) {
          edit.disabled = false;
          if (reply.success) open(reply.data);
          else window.TV.modal.alert(reply.message);
        });
        return;
      }
      var del = e.target.closest("[data-user-delete]");
      if (del) {
        var message = t("users_confirm_delete").replace("{name}", del.getAttribute("data-name") || "");
        window.TV.modal.confirm(message).then(function (yes) {
          if (!yes) return;
          window.TV.api("/admin/user-delete", { method: "POST", form: { id: del.getAttribute("data-user-delete") } }).then(function (reply) {
            if (reply.success) window.location.reload();
            else window.TV.modal.alert(reply.message);
          });
        });
      }
    });

    Array.prototype.forEach.call(dialog.querySelectorAll("[data-dialog-close]"), function (b) {
      b.addEventListener("click", function () { dialog.close(); });
    });

    form.addEventListener("submit", function (e) {
      e.preventDefault();
      var fields = {};
      ["userid", "username", "email", "nickname", "password", "gid", "status", "money"].forEach(function (k) {
        fields[k] = form.elements[k].value;
      });
      var btn = $("[type=submit]", form);
      btn.disabled = true;
      window.TV.api("/admin/user-save", { method: "POST", form: fields }).then(function (reply) {
        btn.disabled = false;
        setStatus(status, reply.success, reply.message);
        if (reply.success) window.location.reload();
      });
    });
  }

  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", init);
  else init();
})();
