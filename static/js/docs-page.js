// The document page: the table of contents from the article's heading ids,
// the tree's folders opened on demand, and the copy-link button.
(function () {
  'use strict';
  var body = document.querySelector('[data-doc-body]');
  var toc = document.querySelector('[data-doc-toc]');
  var list = document.querySelector('[data-doc-toc-list]');
  // The sanitiser keeps only heading ids with an ASCII letter or digit, so
  // a heading written only in Chinese (or another script) arrives without
  // one. It gets an id here from its text by the same rule as the renderer's
  // (letters and digits kept, runs of spaces and "-" joined by one "-"),
  // made unique on the page; ids the server gave stay as they are.
  function slugOf(text) {
    var s = text.trim().toLowerCase().replace(/[^\p{L}\p{N}_\s-]+/gu, '');
    return s.replace(/[\s-]+/g, '-').replace(/^-+|-+$/g, '');
  }
  function giveIds(heads) {
    heads.forEach(function (h) {
      if (h.id) return;
      var base = slugOf(h.textContent) || 'heading';
      var id = base;
      for (var n = 1; document.getElementById(id); n++) id = base + '-' + n;
      h.id = id;
    });
  }
  if (body && toc && list) {
    giveIds(body.querySelectorAll('h2, h3'));
    var heads = body.querySelectorAll('h2[id], h3[id]');
    heads.forEach(function (h) {
      var li = document.createElement('li');
      var a = document.createElement('a');
      a.href = '#' + encodeURIComponent(h.id);
      a.textContent = h.textContent;
      a.setAttribute('data-level', h.tagName.charAt(1));
      li.appendChild(a);
      list.appendChild(li);
    });
    if (heads.length) toc.hidden = false;
  }
  // A code block or table wider than the column scrolls sideways: it takes
  // the focus, with a name, so that the keyboard can scroll it as well.
  function markScrollers() {
    body.querySelectorAll('pre, table').forEach(function (el) {
      var ours = el.hasAttribute('data-doc-scroll');
      var wide = el.scrollWidth > el.clientWidth + 1;
      if (wide && !ours && !el.hasAttribute('tabindex')) {
        el.setAttribute('data-doc-scroll', '');
        el.tabIndex = 0;
        // A table keeps its own role; a code block becomes a named region.
        if (el.tagName === 'PRE') el.setAttribute('role', 'region');
        el.setAttribute('aria-label', body.getAttribute(el.tagName === 'PRE' ? 'data-text-code' : 'data-text-table') || '');
      } else if (!wide && ours) {
        ['data-doc-scroll', 'tabindex', 'role', 'aria-label'].forEach(function (a) { el.removeAttribute(a); });
      }
    });
  }
  if (body) {
    markScrollers();
    var sizing = false;
    window.addEventListener('resize', function () {
      if (sizing) return;
      sizing = true;
      requestAnimationFrame(function () { sizing = false; markScrollers(); });
    });
  }
  var narrow = window.matchMedia('(max-width: 960px)');
  // On a narrow screen the table of contents sits folded below the title,
  // so the document comes first; on a wide one it is the open side column.
  var tocBox = toc && toc.querySelector('[data-doc-toc-box]');
  var tocHome = toc && toc.parentNode;
  var slot = document.querySelector('[data-doc-toc-slot]');
  function placeToc() {
    if (!toc || toc.hidden || !tocBox || !slot || !tocHome) return;
    if (narrow.matches) {
      if (toc.parentNode !== slot) slot.appendChild(toc);
      tocBox.open = false;
    } else {
      if (toc.parentNode !== tocHome) tocHome.appendChild(toc);
      tocBox.open = true;
    }
  }
  placeToc();
  if (narrow.addEventListener) narrow.addEventListener('change', placeToc);
  setUpTree(document.querySelector('[data-doc-tree]'));
  // The system share sheet, where the browser has one.
  var native = document.querySelector('[data-doc-share-native]');
  if (native && navigator.share) {
    native.hidden = false;
    native.addEventListener('click', function () {
      var canonical = document.querySelector('link[rel="canonical"]');
      var title = document.querySelector('.tv-doc__title');
      navigator.share({ url: canonical ? canonical.href : location.href, title: title ? title.textContent : document.title })
        .catch(function () {});
    });
  }
  var copy = document.querySelector('[data-doc-copy-link]');
  if (copy && navigator.clipboard) {
    copy.addEventListener('click', function () {
      var canonical = document.querySelector('link[rel="canonical"]');
      navigator.clipboard.writeText(canonical ? canonical.href : location.href).then(function () {
        copy.lastChild.textContent = copy.getAttribute('data-done');
      });
    });
  }
  // The tree carries the levels on the way to the page, each cut to a window
  // around the entry on the way; other folders and the rest of a long level
  // load through the tree route, a page at a time.
  function setUpTree(nav) {
    if (!nav) return;
    var directory = nav.getAttribute('data-doc-directory') || '';
    var pageSize = 200;
    function text(name, count) {
      return (nav.getAttribute('data-text-' + name) || '').replace('{count}', String(count));
    }
    function icon(cls) {
      var i = document.createElement('i');
      i.className = 'bx ' + cls;
      i.setAttribute('aria-hidden', 'true');
      return i;
    }
    function label(name) {
      var span = document.createElement('span');
      span.className = 'tv-tree__name';
      span.textContent = name;
      return span;
    }
    function entry(item) {
      var li = document.createElement('li');
      var name = item.name == null ? '' : String(item.name);
      if (item.type === 'category') {
        var d = document.createElement('details');
        d.setAttribute('data-tree-path', item.path || '');
        var s = document.createElement('summary');
        s.title = name;
        s.appendChild(icon('bx-folder'));
        s.appendChild(label(name));
        d.appendChild(s);
        li.appendChild(d);
      } else {
        var a = document.createElement('a');
        a.href = item.url || '#';
        a.title = name;
        if (item.url && item.url === location.pathname) a.setAttribute('aria-current', 'page');
        a.appendChild(icon('bx-file-blank'));
        a.appendChild(label(name));
        li.appendChild(a);
      }
      return li;
    }
    function moreButton(path, offset, count, earlier) {
      var li = document.createElement('li');
      var b = document.createElement('button');
      b.type = 'button';
      b.className = 'tv-tree__more';
      b.setAttribute('data-tree-more', '');
      b.setAttribute('data-tree-path', path);
      b.setAttribute('data-offset', String(offset));
      b.setAttribute('data-count', String(count));
      if (earlier) b.setAttribute('data-earlier', '');
      b.appendChild(icon(earlier ? 'bx-chevron-up' : 'bx-chevron-down'));
      var span = document.createElement('span');
      span.textContent = text(earlier ? 'earlier' : 'more', count);
      b.appendChild(span);
      li.appendChild(b);
      return li;
    }
    function load(path, offset, limit) {
      var q = '?directory=' + encodeURIComponent(directory) + '&subpath=' + encodeURIComponent(path) +
        '&offset=' + offset + '&limit=' + limit;
      return fetch('/api/docs/filesystem/tree' + q, { credentials: 'same-origin', headers: { Accept: 'application/json' } })
        .then(function (res) { return res.json(); })
        .then(function (reply) {
          if (!reply || !reply.success || !Array.isArray(reply.data)) throw new Error('tree');
          return reply;
        });
    }
    // A closed folder is filled when it is first opened.
    function openFolder(d) {
      if (d.hasAttribute('data-tree-loaded') || d.hasAttribute('data-tree-loading')) return;
      var path = d.getAttribute('data-tree-path');
      d.setAttribute('data-tree-loading', '');
      var old = d.querySelector(':scope > ul');
      var ul = document.createElement('ul');
      ul.className = 'tv-tree';
      var wait = document.createElement('li');
      wait.className = 'tv-tree__status';
      wait.textContent = text('loading');
      ul.appendChild(wait);
      if (old) old.replaceWith(ul); else d.appendChild(ul);
      load(path, 0, pageSize).then(function (reply) {
        ul.textContent = '';
        reply.data.forEach(function (item) { ul.appendChild(entry(item)); });
        var total = Number(reply.total) || reply.data.length;
        if (total > reply.data.length) ul.appendChild(moreButton(path, reply.data.length, total - reply.data.length, false));
        d.setAttribute('data-tree-loaded', '');
      }).catch(function () {
        wait.textContent = text('failed');
        d.open = false;
      }).then(function () { d.removeAttribute('data-tree-loading'); });
    }
    // The rest of a long level, next to the window it stands beside.
    function loadMore(b) {
      if (b.disabled) return;
      var path = b.getAttribute('data-tree-path') || '';
      var offset = Number(b.getAttribute('data-offset')) || 0;
      var count = Number(b.getAttribute('data-count')) || 0;
      var earlier = b.hasAttribute('data-earlier');
      var li = b.parentNode;
      var from = earlier ? Math.max(offset, offset + count - pageSize) : offset;
      var limit = earlier ? offset + count - from : Math.min(pageSize, count);
      if (limit <= 0) { li.remove(); return; }
      b.disabled = true;
      var span = b.querySelector('span');
      span.textContent = text('loading');
      load(path, from, limit).then(function (reply) {
        var got = reply.data.length;
        var frag = document.createDocumentFragment();
        reply.data.forEach(function (item) { frag.appendChild(entry(item)); });
        if (earlier) {
          li.after(frag);
          count = from - offset;
        } else {
          li.before(frag);
          offset += got;
          count -= got;
        }
        if (count <= 0 || got === 0) { li.remove(); return; }
        b.setAttribute('data-offset', String(offset));
        b.setAttribute('data-count', String(count));
        span.textContent = text(earlier ? 'earlier' : 'more', count);
      }).catch(function () {
        span.textContent = text('failed');
      }).then(function () { b.disabled = false; });
    }
    nav.addEventListener('toggle', function (e) {
      var d = e.target;
      if (d && d.matches && d.matches('details[data-tree-path]') && d.open) openFolder(d);
    }, true);
    nav.addEventListener('click', function (e) {
      var b = e.target.closest && e.target.closest('[data-tree-more]');
      if (b && nav.contains(b)) loadMore(b);
    });
    // The page's own entry is brought into view inside the side column; on
    // a phone, where the tree is folded above the article, when it is opened.
    var here = nav.querySelector('a[aria-current="page"]');
    if (here && nav.scrollHeight > nav.clientHeight) {
      var top = here.getBoundingClientRect().top - nav.getBoundingClientRect().top;
      nav.scrollTop += top - (nav.clientHeight - here.offsetHeight) / 2;
    }
    // The button is shown only on a narrow screen; the styles fold the tree
    // while it says so.
    var toggle = nav.querySelector('[data-doc-tree-toggle]');
    if (toggle) {
      toggle.addEventListener('click', function () {
        var open = toggle.getAttribute('aria-expanded') !== 'true';
        toggle.setAttribute('aria-expanded', String(open));
        if (open && here) here.scrollIntoView({ block: 'center' });
      });
    }
  }
})();
