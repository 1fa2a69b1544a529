/* The IP-database screen: installed files, the hub's packages, the download
   with its progress bar (polled from the status act). */
(function () {
  "use strict";
  var page = document.querySelector("[data-ipgeo-page]");
  if (!page || !window.TV) return;
  var TV = window.TV;
  function t(key) { return page.getAttribute("data-t-" + key) || key; }
  function q(sel, scope) { return (scope || page).querySelector(sel); }
  function fmtBytes(n) {
    n = Number(n) || 0;
    if (n < 1024) return n + " B";
    if (n < 1048576) return (n / 1024).toFixed(1) + " KiB";
    return (n / 1048576).toFixed(1) + " MiB";
  }
  function fmtTime(s) {
    if (!s) return "—";
    var d = new Date(s * 1000);
    function p(x) { return x < 10 ? "0" + x : "" + x; }
    return d.getFullYear() + "-" + p(d.getMonth() + 1) + "-" + p(d.getDate()) + " " + p(d.getHours()) + ":" + p(d.getMinutes());
  }
  function say(msg, ok) {
    var el = q("[data-ig-status]");
    el.textContent = msg || "";
    el.classList.toggle("is-error", ok === false);
  }
  var polling = null;
  var running = false;
  var available = { v4: true, v6: true };
  function syncButtons() {
    Array.prototype.forEach.call(page.querySelectorAll("[data-ig-download]"), function (b) {
      b.disabled = running || !available[b.getAttribute("data-ig-download")];
    });
  }
  function showDownload(st) {
    if (!st) return;
    var state = st.state || "idle";
    q("[data-dl-state]").textContent = t("state-" + state) + (st.kind ? " · " + st.kind : "") + (st.filename ? " · " + st.filename : "");
    var pct = Math.max(0, Math.min(100, st.percent || 0));
    var bar = q("[data-dl-bar]");
    bar.style.width = pct + "%";
    bar.parentNode.setAttribute("aria-valuenow", String(pct));
    bar.parentNode.className = "tv-progress__bar is-" + state;
    var nums = st.total > 0 ? fmtBytes(st.received) + " / " + fmtBytes(st.total) + " · " + pct + "%" : "";
    if (state === "running" && st.speed_bps > 0) nums += " · " + fmtBytes(st.speed_bps) + "/s";
    q("[data-dl-numbers]").textContent = nums;
    q("[data-dl-note]").textContent = st.error || "";
    q("[data-dl-dismiss]").hidden = state === "running" || state === "idle";
    running = state === "running";
    syncButtons();
    if (state === "running" && !polling) polling = setInterval(poll, 1000);
    if (state !== "running" && polling) {
      clearInterval(polling);
      polling = null;
      loadStatus();
    }
  }
  function poll() {
    TV.api("/admin/ipgeo-download-status").then(function (r) { if (r && r.data) showDownload(r.data.download); });
  }
  function loadStatus() {
    TV.api("/admin/ipgeo-status").then(function (r) {
      if (!r || !r.success) return say(r && r.message, false);
      ["v4", "v6"].forEach(function (k) {
        var box = q('[data-kind="' + k + '"]'), f = r.data[k] || {};
        q('[data-f="path"]', box).textContent = f.path || "—";
        q('[data-f="size"]', box).textContent = f.exists ? fmtBytes(f.size_bytes) : t("missing");
        q('[data-f="modified"]', box).textContent = f.exists ? fmtTime(f.modified_at) : "—";
      });
      showDownload(r.data.download);
    });
  }
  function check() {
    say("…");
    TV.api("/admin/ipgeo-check").then(function (r) {
      say("");
      if (!r || !r.success) return say(r && r.message, false);
      ["v4", "v6"].forEach(function (k) {
        var res = r.data[k] || {}, cell = q('[data-kind="' + k + '"] [data-f="hub"]');
        available[k] = !!res.available;
        if (res.error) cell.textContent = res.error;
        else if (!res.available) cell.textContent = t("none");
        else cell.textContent = (res.hub.title || res.hub.release_date || res.hub.filename) + " · " + t(res.status);
      });
      syncButtons();
    });
  }
  page.addEventListener("click", function (e) {
    var b = e.target.closest("[data-ig-download]");
    if (!b) return;
    TV.api("/admin/ipgeo-download", { method: "POST", form: { kind: b.getAttribute("data-ig-download") } }).then(function (r) {
      say(r && r.message, !!(r && r.success));
      if (r && r.success && r.data) showDownload(r.data.download);
    });
  });
  q("[data-ig-check]").addEventListener("click", check);
  q("[data-dl-dismiss]").addEventListener("click", function () {
    TV.api("/admin/ipgeo-download-dismiss", { method: "POST" }).then(function (r) { if (r && r.data) showDownload(r.data.download); });
  });
  loadStatus();
  check();
})();
