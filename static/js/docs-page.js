// The document page: the table of contents from the article's heading ids,
// and the copy-link button.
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
  // On a phone the tree starts folded above the article.
  var treeBox = document.querySelector('.tv-doc__tree-box');
  if (treeBox && window.matchMedia('(max-width: 960px)').matches) treeBox.open = false;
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
})();
