/* The upload settings screen: reads the settings, saves the changed form
   and shows the effective storage, all as JSON through TV.api (which
   carries the security token). The API key is never shown: a stored key
   reads as "***" and is kept unless a new one is typed or clearing is ticked. */
(function () {
  "use strict";
  var box = document.querySelector("[data-upload-config]");
  if (!box) return;
  var status = box.querySelector("[data-tv-status]");
  var fields = Array.prototype.slice.call(box.querySelectorAll("[data-uc]"));
  var clearKey = box.querySelector("[data-uc-clear-key]");

  function setStatus(ok, message) {
    status.textContent = message || "";
    status.classList.toggle("is-ok", !!ok);
    status.classList.toggle("is-error", !ok);
  }

  function load() {
    return window.TV.api("/admin/upload-config-get").then(function (reply) {
      if (!reply || !reply.success) { setStatus(false, reply && reply.message); return; }
      var data = reply.data || {};
      fields.forEach(function (el) {
        var v = data[el.getAttribute("data-uc")];
        el.value = v === undefined || v === null ? "" : String(v);
      });
      if (clearKey) clearKey.checked = false;
    });
  }

  function body() {
    var out = {};
    fields.forEach(function (el) { out[el.getAttribute("data-uc")] = el.value; });
    if (clearKey && clearKey.checked) out.brolac_api_key = "__CLEAR__";
    return out;
  }

  box.querySelector("[data-uc-save]").addEventListener("click", function () {
    setStatus(true, "");
    window.TV.api("/admin/upload-config-save", { method: "POST", body: body() }).then(function (reply) {
      setStatus(reply && reply.success, reply && reply.message);
      if (reply && reply.success) load();
    });
  });

  box.querySelector("[data-uc-test]").addEventListener("click", function () {
    window.TV.api("/admin/upload-config-test").then(function (reply) {
      var msg = reply && reply.message || "";
      if (reply && reply.success && reply.data) {
        var d = reply.data;
        msg += " (" + [d.driver, d.max_mb + " MB", d.storage_root || d.base_url].filter(Boolean).join(" · ") + ")";
      }
      setStatus(reply && reply.success, msg);
    });
  });

  load();
})();
