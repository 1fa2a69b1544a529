// The search page: asks /api/search for the words in the box and lists the
// hits; the address follows the words, so a search can be shared or
// reloaded.
(function () {
  'use strict';
  var box = document.querySelector('[data-tv-search]');
  if (!box) return;
  var form = box.querySelector('[data-tv-search-form]');
  var input = form.querySelector('input[name="q"]');
  var status = box.querySelector('[data-tv-search-status]');
  var list = box.querySelector('[data-tv-search-list]');
  var seq = 0;

  function say(text, isError) {
    status.textContent = text;
    status.classList.toggle('is-error', !!isError);
  }
  function fill(template, values) {
    return template.replace(/\{(\w+)\}/g, function (m, k) { return values[k] !== undefined ? values[k] : m; });
  }
  function hitItem(hit) {
    var li = document.createElement('li');
    var a = document.createElement('a');
    a.className = 'tv-search__hit';
    a.href = hit.url || ('/docs?doc_id=' + encodeURIComponent(hit.short_id));
    var title = document.createElement('span');
    title.className = 'tv-search__hit-title';
    var icon = document.createElement('i');
    icon.className = 'bx bx-file-blank';
    icon.setAttribute('aria-hidden', 'true');
    title.appendChild(icon);
    title.appendChild(document.createTextNode(hit.title || box.getAttribute('data-text-untitled')));
    a.appendChild(title);
    if (hit.description) {
      var p = document.createElement('p');
      p.className = 'tv-search__hit-desc';
      p.textContent = hit.description;
      a.appendChild(p);
    }
    var path = document.createElement('span');
    path.className = 'tv-search__hit-path';
    path.textContent = hit.url || hit.slug || '';
    a.appendChild(path);
    li.appendChild(a);
    return li;
  }
  function run(q, push) {
    var mine = ++seq;
    list.textContent = '';
    if (push) {
      var url = '/search' + (q ? '?q=' + encodeURIComponent(q) : '');
      window.history.pushState({ q: q }, '', url);
    }
    if (!q) { say(box.getAttribute('data-text-prompt')); return; }
    say(box.getAttribute('data-text-searching'));
    window.TV.api('/api/search?limit=50&q=' + encodeURIComponent(q)).then(function (reply) {
      if (mine !== seq) return;  // a newer search answered first
      if (!reply || !reply.success) {
        say(box.getAttribute('data-text-failed'), true);
        return;
      }
      var hits = (reply.data && reply.data.results) || [];
      // The index is held back (the disk is nearly full): said after the count.
      var behind = reply.data && reply.data.behind ? ' ' + box.getAttribute('data-text-behind') : '';
      if (!hits.length) {
        say(fill(box.getAttribute('data-text-empty'), { query: reply.data.query }) + behind);
        return;
      }
      // At the limit with more behind it the count is only as many as were asked for.
      var countText = box.getAttribute(reply.data.more ? 'data-text-count-more'
        : hits.length === 1 ? 'data-text-count-one' : 'data-text-count');
      say(fill(countText, { count: hits.length, query: reply.data.query }) + behind);
      hits.forEach(function (hit) { list.appendChild(hitItem(hit)); });
    });
  }
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    run(input.value.trim(), true);
  });
  window.addEventListener('popstate', function () {
    var q = new URLSearchParams(window.location.search).get('q') || '';
    input.value = q;
    run(q.trim(), false);
  });
  function start() { if (input.value.trim()) run(input.value.trim(), false); }
  if (window.TV) start(); else document.addEventListener('DOMContentLoaded', start);
})();
