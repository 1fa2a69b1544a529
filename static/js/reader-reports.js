// The user centre's reports page: the two lists (the user's own reports and
// those on the user's documents) with their status filter and pages, and
// the actions on pending reports: withdraw (own), handle or dismiss (on
// one's documents), one at a time or for the selected ones.
(function () {
  'use strict';
  var root = document.querySelector('[data-rep]');
  if (!root) return;
  if (window.TV) start(); else document.addEventListener('DOMContentLoaded', start);

  function start() {
    var list = root.querySelector('[data-rep-list]');
    var msg = root.querySelector('[data-rep-msg]');
    var statusSel = root.querySelector('[data-rep-status]');
    var tabs = Array.prototype.slice.call(root.querySelectorAll('[data-rep-tab]'));
    var batch = root.querySelector('[data-rep-batch]');
    var all = root.querySelector('[data-rep-all]');
    var selected = root.querySelector('[data-rep-selected]');
    var pager = root.querySelector('[data-rep-pager]');
    var dialog = root.querySelector('[data-rep-dialog]');
    var state = { tab: 'mine', status: '-1', page: 1, total: 0, pageSize: 20 };

    function t(name) { return root.getAttribute('data-text-' + name) || ''; }
    function fill(text, values) {
      return text.replace(/\{(\w+)\}/g, function (m, k) { return values[k] !== undefined ? values[k] : m; });
    }
    function say(text, isError) {
      msg.textContent = text || '';
      msg.classList.toggle('is-error', !!isError);
    }
    function el(tag, cls, text) {
      var e = document.createElement(tag);
      if (cls) e.className = cls;
      if (text !== undefined && text !== null) e.textContent = String(text);
      return e;
    }
    function post(action, body) {
      return window.TV.api('/user/' + action, { body: body });
    }

    function checks() { return Array.prototype.slice.call(list.querySelectorAll('[data-rep-check]')); }
    function chosen() {
      return checks().filter(function (c) { return c.checked; }).map(function (c) { return Number(c.value); });
    }
    function refreshBatch() {
      var boxes = checks();
      var ids = chosen();
      batch.hidden = boxes.length === 0;
      all.checked = boxes.length > 0 && ids.length === boxes.length;
      selected.textContent = ids.length ? fill(t('select'), { count: ids.length }) : '';
      root.querySelectorAll('[data-rep-batch-act]').forEach(function (b) {
        var act = b.getAttribute('data-rep-batch-act');
        b.hidden = state.tab === 'mine' ? act !== 'withdraw' : act === 'withdraw';
        b.disabled = ids.length === 0;
      });
    }

    function row(r) {
      var li = el('li', 'tv-rep__item');
      var pending = r.status === 0;
      var head = el('div', 'tv-rep__head');
      if (pending) {
        var box = el('input');
        box.type = 'checkbox';
        box.value = r.id;
        box.setAttribute('data-rep-check', '');
        box.setAttribute('aria-label', fill(t('select'), { count: 1 }) + ' ' + (r.document_title || ''));
        box.addEventListener('change', refreshBatch);
        head.appendChild(box);
      }
      var title;
      if (r.document_title === null || r.document_title === undefined) {
        title = el('span', 'tv-rep__doc tv-rep__doc--gone', t('deleted'));
      } else if (r.document_url) {
        title = el('a', 'tv-rep__doc', r.document_title);
        title.href = r.document_url;
      } else {
        title = el('span', 'tv-rep__doc', r.document_title);
      }
      head.appendChild(title);
      head.appendChild(el('span', 'tv-rep__badge tv-rep__badge--s' + r.status, root.getAttribute('data-status-' + r.status)));
      li.appendChild(head);

      var meta = el('p', 'tv-rep__meta');
      meta.appendChild(el('span', 'tv-rep__reason', r.reason_label));
      if (state.tab === 'received' && r.reporter_name) meta.appendChild(el('span', '', fill(t('by'), { name: r.reporter_name })));
      if (r.created_at_str) meta.appendChild(el('span', '', fill(t('created'), { time: r.created_at_str })));
      if (r.handled_at_str) meta.appendChild(el('span', '', fill(t('handled-at'), { time: r.handled_at_str })));
      li.appendChild(meta);
      li.appendChild(el('p', 'tv-rep__detail' + (r.detail ? '' : ' is-empty'), r.detail || t('no-detail')));
      if (r.admin_note) li.appendChild(el('p', 'tv-rep__note', fill(t('note'), { note: r.admin_note })));

      if (pending) {
        var acts = el('div', 'tv-rep__acts');
        if (state.tab === 'mine') {
          acts.appendChild(button('withdraw', 'bx-undo', function () { withdraw([r.id]); }));
        } else {
          acts.appendChild(button('handle', 'bx-check', function () { settle([r.id], 'handle'); }));
          acts.appendChild(button('dismiss', 'bx-x', function () { settle([r.id], 'dismiss'); }));
        }
        li.appendChild(acts);
      }
      return li;
    }
    function button(name, icon, fn) {
      var b = el('button', 'tv-btn tv-btn--ghost');
      b.type = 'button';
      var i = el('i', 'bx ' + icon);
      i.setAttribute('aria-hidden', 'true');
      b.appendChild(i);
      b.appendChild(document.createTextNode(t(name)));
      b.addEventListener('click', fn);
      return b;
    }

    // Loads the current page; note, when given, is said once it is shown.
    // Only the latest load is shown: an earlier answer arriving after it
    // (a tab change, then a filter) would show the wrong list.
    var loads = 0;
    function load(note) {
      var mine = ++loads;
      say(t('loading'));
      list.textContent = '';
      var q = '?tab=' + encodeURIComponent(state.tab) + '&status=' + encodeURIComponent(state.status) + '&page=' + state.page;
      window.TV.api('/user/reports-data' + q).then(function (reply) {
        if (mine !== loads) return;
        if (!reply || !reply.success || !reply.data) { say(t('failed'), true); refreshBatch(); return; }
        var d = reply.data;
        state.total = d.total || 0;
        state.pageSize = d.page_size || 20;
        var rows = d.rows || [];
        rows.forEach(function (r) { list.appendChild(row(r)); });
        say(note || (rows.length ? fill(t(state.total === 1 ? 'total-one' : 'total'), { count: state.total }) : t('empty')));
        var pages = Math.max(1, Math.ceil(state.total / state.pageSize));
        pager.hidden = pages <= 1;
        root.querySelector('[data-rep-pageinfo]').textContent = fill(t('page'), { page: state.page, pages: pages });
        root.querySelector('[data-rep-prev]').disabled = state.page <= 1;
        root.querySelector('[data-rep-next]').disabled = state.page >= pages;
        refreshBatch();
      });
    }

    function done(reply) {
      if (reply && reply.success) {
        load(reply.message);
        return;
      }
      window.TV.modal.alert((reply && reply.message) || t('failed'));
    }
    function withdraw(ids) {
      window.TV.modal.confirm(t('confirm-withdraw')).then(function (ok) {
        if (!ok) return;
        if (ids.length === 1) post('report_cancel', { id: ids[0] }).then(done);
        else post('report_batch_cancel', { ids: ids }).then(done);
      });
    }
    // Handling and dismissing ask for an optional note first.
    function settle(ids, action) {
      var note = dialog.querySelector('[data-rep-note]');
      note.value = '';
      dialog.querySelector('[data-rep-dialog-title]').textContent = t(action);
      dialog.querySelector('[data-rep-dialog-ok]').textContent = t(action);
      dialog.onclose = function () {
        if (dialog.returnValue !== 'ok') return;
        if (ids.length === 1) post('report_handle', { id: ids[0], action: action, note: note.value }).then(done);
        else post('report_batch_handle', { ids: ids, action: action, note: note.value }).then(done);
      };
      dialog.returnValue = '';
      dialog.showModal();
      note.focus();
    }
    dialog.querySelector('[data-rep-dialog-cancel]').addEventListener('click', function () { dialog.close(''); });

    function selectTab(tab, focus) {
      state.tab = tab;
      state.page = 1;
      tabs.forEach(function (b) {
        var on = b.getAttribute('data-rep-tab') === tab;
        b.setAttribute('aria-selected', on ? 'true' : 'false');
        b.tabIndex = on ? 0 : -1;
        if (on && focus) b.focus();
      });
      load();
    }
    tabs.forEach(function (b, i) {
      b.addEventListener('click', function () { selectTab(b.getAttribute('data-rep-tab'), false); });
      b.addEventListener('keydown', function (e) {
        if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
        e.preventDefault();
        var next = tabs[(i + (e.key === 'ArrowRight' ? 1 : tabs.length - 1)) % tabs.length];
        selectTab(next.getAttribute('data-rep-tab'), true);
      });
    });
    statusSel.addEventListener('change', function () { state.status = statusSel.value; state.page = 1; load(); });
    all.addEventListener('change', function () {
      checks().forEach(function (c) { c.checked = all.checked; });
      refreshBatch();
    });
    root.querySelectorAll('[data-rep-batch-act]').forEach(function (b) {
      b.addEventListener('click', function () {
        var ids = chosen();
        if (!ids.length) return;
        var act = b.getAttribute('data-rep-batch-act');
        if (act === 'withdraw') withdraw(ids); else settle(ids, act);
      });
    });
    root.querySelector('[data-rep-prev]').addEventListener('click', function () { state.page--; load(); });
    root.querySelector('[data-rep-next]').addEventListener('click', function () { state.page++; load(); });
    load();
  }
})();
