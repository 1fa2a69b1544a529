/* The software upgrade screen: version check and dismissal, notices, the
   update download with its progress bar (polled from the status act),
   package files (verify, delete) and the schema migrations. */
(function () {
  "use strict";
  var page = document.querySelector("[data-ota-page]");
  if (!page || !window.TV) return;
  var TV = window.TV;
  function t(key) { return page.getAttribute("data-t-" + key) || key; }
  function q(sel) { return page.querySelector(sel); }
  function fmtBytes(n) {
    n = Number(n) || 0;
    if (n < 1024) return n + " B";
    if (n < 1048576) return (n / 1024).toFixed(1) + " KiB";
    if (n < 1073741824) return (n / 1048576).toFixed(1) + " MiB";
    return (n / 1073741824).toFixed(2) + " GiB";
  }
  function fmtTime(s) {
    if (!s) return "";
    var d = new Date(s * 1000);
    function p(x) { return x < 10 ? "0" + x : "" + x; }
    return d.getFullYear() + "-" + p(d.getMonth() + 1) + "-" + p(d.getDate()) + " " + p(d.getHours()) + ":" + p(d.getMinutes());
  }
  function say(sel, msg, ok) {
    var el = q(sel);
    if (!el) return;
    el.textContent = msg || "";
    el.classList.toggle("is-error", ok === false);
  }

  /* Version check */
  var latest = "";
  function showVersion(reply) {
    var data = reply && reply.data && typeof reply.data === "object" ? reply.data : null;
    if (!reply || reply.success === false || !data) {
      q("[data-latest]").textContent = "—";
      say("[data-version-status]", (reply && reply.message) || t("check-failed"), false);
      return;
    }
    latest = typeof data.latest === "string" ? data.latest.trim() : "";
    q("[data-latest]").textContent = latest || "—";
    var current = q("[data-current]").textContent.trim();
    var newer = latest && latest.replace(/^v/i, "") !== current.replace(/^v/i, "");
    var prompt = q("[data-update-prompt]");
    prompt.hidden = !(newer && !data.suppress_prompt);
    q("[data-update-text]").textContent = t("new-version").replace("{v}", latest);
    say("[data-version-status]", newer ? "" : t("up-to-date"), true);
  }
  function checkVersion(fresh) {
    say("[data-version-status]", "…");
    TV.api("/admin/version-check" + (fresh ? "?fresh=1" : "")).then(showVersion);
  }
  function dismiss(type) {
    TV.api("/admin/version-dismiss", { method: "POST", form: { type: type, v: latest } }).then(function () {
      q("[data-update-prompt]").hidden = true;
    });
  }
  q("[data-version-refresh]").addEventListener("click", function () { checkVersion(true); });
  q("[data-dismiss-version]").addEventListener("click", function () { dismiss("version"); });
  q("[data-snooze]").addEventListener("click", function () { dismiss("later"); });

  /* Notices */
  function loadNotices() {
    TV.api("/admin/notices-proxy").then(function (reply) {
      var list = q("[data-notices]");
      list.textContent = "";
      var items = reply && reply.data && (Array.isArray(reply.data) ? reply.data : reply.data.items || reply.data.notices);
      if (!Array.isArray(items) || !items.length) {
        var li = document.createElement("li");
        li.className = "tv-muted";
        li.textContent = reply && reply.success === false && reply.message ? reply.message : t("no-notices");
        list.appendChild(li);
        return;
      }
      items.slice(0, 20).forEach(function (n) {
        var li = document.createElement("li");
        var title = document.createElement("strong");
        title.textContent = n.title || "";
        li.appendChild(title);
        if (n.content || n.summary) {
          var p = document.createElement("p");
          p.textContent = n.content || n.summary;
          li.appendChild(p);
        }
        list.appendChild(li);
      });
    });
  }

  /* Download */
  var polling = null;
  function showStatus(st) {
    if (!st) return;
    var state = st.state || "idle";
    q("[data-dl-state]").textContent = t("state-" + state) + (st.filename ? " · " + st.filename : "");
    var pct = Math.max(0, Math.min(100, st.percent || 0));
    var bar = q("[data-dl-bar]");
    bar.style.width = pct + "%";
    bar.parentNode.setAttribute("aria-valuenow", String(pct));
    bar.parentNode.className = "tv-progress__bar is-" + state;
    var nums = st.total > 0 ? fmtBytes(st.received) + " / " + fmtBytes(st.total) + " · " + pct + "%" : (st.received ? fmtBytes(st.received) : "");
    if (state === "running" && st.speed_bps > 0) nums += " · " + fmtBytes(st.speed_bps) + "/s";
    q("[data-dl-numbers]").textContent = nums;
    q("[data-dl-note]").textContent = st.error || st.no_range_notice || "";
    q("[data-dl-cancel]").hidden = state !== "running";
    q("[data-dl-dismiss]").hidden = state === "running" || state === "idle";
    q("[data-dl-start]").hidden = state === "running";
    if (state === "running" && !polling) polling = setInterval(pollStatus, 1000);
    if (state !== "running" && polling) {
      clearInterval(polling);
      polling = null;
      loadFiles();
    }
  }
  function pollStatus() {
    TV.api("/admin/ota-download-status").then(function (r) { if (r && r.data) showStatus(r.data.status); });
  }
  function start(overwrite) {
    say("[data-dl-status]", "…");
    TV.api("/admin/ota-download", { method: "POST", form: { overwrite: overwrite ? "1" : "0" } }).then(function (r) {
      if (r && r.success) {
        say("[data-dl-status]", r.message, true);
        showStatus(r.data && r.data.status);
        return;
      }
      if (r && r.data && r.data.need_overwrite) {
        TV.modal.confirm(r.message + " " + t("need-overwrite")).then(function (yes) { if (yes) start(true); });
        say("[data-dl-status]", "");
        return;
      }
      say("[data-dl-status]", r && r.message, false);
    });
  }
  q("[data-dl-start]").addEventListener("click", function () { start(false); });
  q("[data-dl-cancel]").addEventListener("click", function () {
    TV.api("/admin/ota-download-cancel", { method: "POST" }).then(function (r) { if (r && r.data) showStatus(r.data.status); });
  });
  q("[data-dl-dismiss]").addEventListener("click", function () {
    TV.api("/admin/ota-download-dismiss", { method: "POST" }).then(function (r) { if (r && r.data) showStatus(r.data.status); });
  });

  /* Files */
  function button(label, cls, fn) {
    var b = document.createElement("button");
    b.type = "button";
    b.className = "tv-btn tv-btn--sm " + cls;
    b.textContent = label;
    b.addEventListener("click", fn);
    return b;
  }
  function loadFiles() {
    TV.api("/admin/ota-list").then(function (r) {
      var body = q("[data-files]");
      body.textContent = "";
      if (!r || !r.success) { say("[data-files-status]", r && r.message, false); return; }
      q("[data-files-root]").textContent = r.data.root || "";
      var files = r.data.files || [];
      if (!files.length) {
        var tr = document.createElement("tr");
        var td = document.createElement("td");
        td.colSpan = 5;
        td.className = "tv-muted";
        td.textContent = t("no-files");
        tr.appendChild(td);
        body.appendChild(tr);
        return;
      }
      files.forEach(function (f) {
        var tr = document.createElement("tr");
        [f.filename + (f.is_partial ? " (" + t("partial") + ")" : ""), f.version, fmtBytes(f.size_bytes), fmtTime(f.modified_at)].forEach(function (v) {
          var td = document.createElement("td");
          td.textContent = v;
          tr.appendChild(td);
        });
        var act = document.createElement("td");
        act.className = "tv-table__actions";
        act.appendChild(button(t("verify"), "tv-btn--ghost", function () {
          TV.api("/admin/ota-verify", { method: "POST", form: { filename: f.filename } }).then(function (v) {
            say("[data-files-status]", v && v.success ? t("verify-ok") + " " + v.data.sha256 : (v && v.message) || t("verify-bad"), !!(v && v.success));
          });
        }));
        act.appendChild(button(t("delete"), "tv-btn--danger", function () {
          TV.modal.confirm(t("confirm-delete-file").replace("{f}", f.filename)).then(function (yes) {
            if (!yes) return;
            TV.api("/admin/ota-delete", { method: "POST", form: { filename: f.filename } }).then(function (d) {
              say("[data-files-status]", d && d.message, !!(d && d.success));
              loadFiles();
            });
          });
        }));
        tr.appendChild(act);
        body.appendChild(tr);
      });
    });
  }
  q("[data-files-refresh]").addEventListener("click", loadFiles);

  /* Schema */
  function showSchema(s) {
    if (!s) return;
    var pending = (s.pending || []).length;
    q("[data-schema-state]").textContent = t("schema-current").replace("{v}", s.schema_current) + " · " +
      t("schema-pending").replace("{n}", pending);
    q("[data-schema-migrate]").disabled = pending === 0;
  }
  function loadSchema() {
    TV.api("/admin/schema-status").then(function (r) {
      if (r && r.success) showSchema(r.data.schema);
      else say("[data-schema-status]", r && r.message, false);
    });
  }
  q("[data-schema-migrate]").addEventListener("click", function () {
    TV.api("/admin/schema-migrate", { method: "POST" }).then(function (r) {
      say("[data-schema-status]", r && r.message, !!(r && r.success));
      if (r && r.data && r.data.schema) showSchema(r.data.schema);
    });
  });

  checkVersion(false);
  loadNotices();
  pollStatus();
  loadFiles();
  loadSchema();
})();
