// The document page: the table of contents from the article's heading ids,
// and the copy-link button.
(function () {
  'use strict';
  var body = document.querySelector('[data-doc-body]');
  var toc = document.querySelector('[data-doc-toc]');
  var list = document.querySelector('[data-doc-toc-list]');
  if (body && toc && list) {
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
