// The document page's reader actions: counts the view once, shows and
// toggles the like and the favourite, and sends a report from its dialog.
(function () {
  'use strict';
  // Runs once the page's shared script (TV) is there: this script may come
  // first in the page.
  if (window.TV) start(); else document.addEventListener('DOMContentLoaded', start);

  function start() {
    var bar = document.querySelector('[data-reader-doc]');
    if (!bar || !window.TV) return;
    var id = bar.getAttribute('data-reader-doc');
    var base = '/api/documents/' + encodeURIComponent(id) + '/';
    var signedIn = bar.hasAttribute('data-signed-in');
    var likeBtn = bar.querySelector('[data-reader-like]');
    var favBtn = bar.querySelector('[data-reader-favorite]');
    var views = bar.querySelector('[data-reader-views]');

    function loginURL() {
      return '/login?redirect=' + encodeURIComponent(window.location.pathname + window.location.search);
    }
    function toLogin() { window.location.href = loginURL(); }
    function show(btn, on, count, onText, offText) {
      btn.setAttribute('aria-pressed', on ? 'true' : 'false');
      btn.classList.toggle('is-on', !!on);
      var icon = btn.querySelector('.bx');
      icon.className = 'bx ' + (on ? icon.getAttribute('data-on') : icon.getAttribute('data-off'));
      btn.querySelector('[data-reader-label]').textContent = bar.getAttribute(on ? onText : offText);
      if (typeof count === 'number') btn.querySelector('[data-reader-count]').textContent = String(count);
    }
    function showLike(r) { show(likeBtn, r.is_liked, r.like_count, 'data-text-liked', 'data-text-like'); }
    function showFav(r) { show(favBtn, r.is_favorited, r.favorite_count, 'data-text-favorited', 'data-text-favorite'); }

    window.TV.api(base + 'view', { method: 'POST' }).then(function (r) {
      if (r && r.success && typeof r.view_count === 'number') views.textContent = String(r.view_count);
    });
    window.TV.api(base + 'like').then(function (r) { if (r && r.success) showLike(r); });
    window.TV.api(base + 'favorite').then(function (r) { if (r && r.success) showFav(r); });

    function toggle(btn, action, paint) {
      btn.addEventListener('click', function () {
        var on = btn.getAttribute('aria-pressed') === 'true';
        btn.disabled = true;
        window.TV.api(base + action, { method: on ? 'DELETE' : 'POST' }).then(function (r) {
          btn.disabled = false;
          if (r && r.success) { paint(r); return; }
          // A reader who is not signed in is offered the sign-in page.
          if (!signedIn && action === 'favorite') {
            window.TV.modal.offer((r && r.message) || '', { href: loginURL(), label: bar.getAttribute('data-text-sign-in') });
            return;
          }
          window.TV.modal.alert((r && r.message) || '');
        });
      });
    }
    toggle(likeBtn, 'like', showLike);
    toggle(favBtn, 'favorite', showFav);

    var reportBtn = bar.querySelector('[data-reader-report]');
    var dialog = document.querySelector('[data-reader-report-dialog]');
    var form = dialog && dialog.querySelector('[data-reader-report-form]');
    var error = dialog && dialog.querySelector('[data-reader-report-error]');
    if (!reportBtn || !form) return;
    reportBtn.addEventListener('click', function () {
      if (!signedIn) { toLogin(); return; }
      error.hidden = true;
      form.reset();
      if (typeof dialog.showModal === 'function') dialog.showModal(); else dialog.setAttribute('open', '');
      form.elements.reason.focus();
    });
    dialog.querySelector('[data-reader-report-cancel]').addEventListener('click', function () { dialog.close(); });
    form.addEventListener('submit', function (e) {
      e.preventDefault();
      var send = form.querySelector('[type="submit"]');
      send.disabled = true;
      window.TV.api(base + 'report', { body: { reason: form.elements.reason.value, detail: form.elements.detail.value } })
        .then(function (r) {
          send.disabled = false;
          if (r && r.success) {
            dialog.close();
            window.TV.modal.alert(r.message);
            return;
          }
          error.textContent = (r && r.message) || '';
          error.hidden = false;
        });
    });
  }
})();
