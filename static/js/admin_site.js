/* Console screens of the site pages: confirmation before deleting or
   resetting (forms with data-confirm), the content language picker, the
   announcement form filled from a row, and the comment and share switches
   saved as JSON through TV.api (which carries the security token). */
(function () {
  "use strict";
  var doc = document;

  function $(sel, scope) { return (scope || doc).querySelector(sel); }
  function $all(sel, scope) { return Array.prototype.slice.call((scope || doc).querySelectorAll(sel)); }
  function setStatus(el, ok, message) {
    if (!el) return;
    el.textContent = message || "";
    el.classList.toggle("is-ok", !!ok);
    el.classList.toggle("is-error", !ok);
  }

  /* Forms that ask first */
  function initConfirms() {
    $all("form[data-confirm]").forEach(function (form) {
      form.addEventListener("submit", function (e) {
        if (form.dataset.confirmed === "1") return;
        e.preventDefault();
        window.TV.modal.confirm(form.getAttribute("data-confirm")).then(function (yes) {
          if (!yes) return;
          form.dataset.confirmed = "1";
          if (form.requestSubmit) form.requestSubmit(); else form.submit();
        });
      });
    });
  }

  function initAutosubmit() {
    $all("select[data-autosubmit]").forEach(function (sel) {
      sel.addEventListener("change", function () { sel.form.submit(); });
    });
  }

  /* Announcements: edit fills the form */
  function initAnnouncements(form) {
    var heading = $("[data-an-heading]");
    var resetBtn = $("[data-an-reset]");
    var swatch = $("[data-an-swatch]", form);
    var color = $('[data-an="nav_text_color"]', form);
    function field(name) { return $('[data-an="' + name + '"]', form); }
    function fill(row) {
      field("id").value = row ? row.ID : 0;
      field("title").value = row ? row.Title : "";
      field("body").value = row ? row.Body : "";
      field("status").value = row ? String(row.Status === 1 ? 1 : 0) : "1";
      field("sort_order").value = row ? row.SortOrder : 0;
      field("show_in_nav").checked = !!(row && row.ShowInNav);
      color.value = row ? row.NavTextColor || "" : "";
      if (/^#[0-9a-f]{6}$/i.test(color.value)) swatch.value = color.value;
      heading.textContent = heading.getAttribute(row ? "data-edit" : "data-new");
      resetBtn.hidden = !row;
    }
    $all("[data-an-edit]").forEach(function (btn) {
      btn.addEventListener("click", function () {
        var row;
        try { row = JSON.parse(btn.getAttribute("data-an-edit")); } catch (e) { return; }
        fill(row);
        $("#tv-announce-form").scrollIntoView({ behavior: "smooth", block: "start" });
        field("title").focus({ preventScroll: true });
      });
    });
    resetBtn.addEventListener("click", function () { fill(null); field("title").focus(); });
    swatch.addEventListener("input", function () { color.value = swatch.value; });
  }

  /* Comment switches */
  function initFeatureConfig(box) {
    var status = $("[data-tv-status]", box);
    $("[data-save]", box).addEventListener("click", function () {
      var body = {};
      $all("[data-switch]", box).forEach(function (el) { body[el.getAttribute("data-switch")] = el.checked ? "1" : "0"; });
      setStatus(status, true, "");
      window.TV.api("/admin/feature-config-save", { method: "POST", body: body }).then(function (reply) {
        setStatus(status, reply.success, reply.message || window.TV.text("save_failed"));
      });
    });
  }

  /* Share bar */
  function initShareConfig(box) {
    var status = $("[data-tv-status]", box);
    var count = $("[data-share-count]", box);
    function recount() {
      var on = $all("[data-platform]", box).filter(function (el) { return el.checked; }).length;
      count.textContent = on + " / " + count.getAttribute("data-total");
    }
    $all("[data-platform]", box).forEach(function (el) { el.addEventListener("change", recount); });
    $("[data-save]", box).addEventListener("click", function () {
      var platforms = {};
      $all("[data-platform]", box).forEach(function (el) { platforms[el.getAttribute("data-platform")] = el.checked; });
      var body = { share_bar_enabled: $("[data-share-bar]", box).checked ? "1" : "0", platforms: platforms };
      setStatus(status, true, "");
      window.TV.api("/admin/share-config-save", { method: "POST", body: body }).then(function (reply) {
        setStatus(status, reply.success, reply.message || window.TV.text("save_failed"));
      });
    });
  }

  function init() {
    initConfirms();
    initAutosubmit();
    var an = $("[data-an-form]");
    if (an) initAnnouncements(an);
    var fc = $("[data-feature-config]");
    if (fc) initFeatureConfig(fc);
    var sc = $("[data-share-config]");
    if (sc) initShareConfig(sc);
  }
  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", init); else init();
})();
