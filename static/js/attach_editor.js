/* Image uploads of the editor: fills the editor's upload hook
   (window.TolvexEditor.uploadImage) so the image button, pasted images and
   dropped images go to the attachment upload API as kind doc_image, in the
   context of the document (or its project while the document is new).
   Links to this site are inserted site-relative, so a document keeps
   working under another host name. */
(function () {
  "use strict";
  var form = document.getElementById("tv-editor");
  if (!form || form.dataset.attachEnabled !== "1" || form.dataset.attachDriver !== "local") return;

  function sameSite(url) {
    try {
      var u = new URL(url, window.location.href);
      if (u.origin === window.location.origin) return u.pathname + u.search + u.hash;
    } catch (e) { /* not a URL: keep it as it is */ }
    return url;
  }

  var api = window.TolvexEditor = window.TolvexEditor || {};
  api.uploadImage = function (file) {
    var maxMB = parseInt(form.dataset.attachMaxMb, 10) || 0;
    if (maxMB > 0 && file.size > maxMB * 1048576) {
      return Promise.reject(new Error((window.TV && window.TV.text ? window.TV.text("user_brolac_file_too_big", "") : "") ||
                                      "The file is larger than " + maxMB + " MB."));
    }
    var data = new FormData();
    data.append("kind", "doc_image");
    data.append("document_id", form.dataset.documentId || "0");
    data.append("project_id", form.dataset.projectId || "0");
    data.append("file", file, file.name || "image.png");
    return fetch("/api/user/attach/upload", {
      method: "POST",
      credentials: "same-origin",
      headers: { "Accept": "application/json", "X-Requested-With": "XMLHttpRequest" },
      body: data
    }).then(function (res) {
      // The server's own words, a refusal over the size limit included.
      return window.TV && window.TV.readReply ? window.TV.readReply(res) : res.json();
    }).then(function (reply) {
      if (!reply || !reply.success) throw new Error((reply && reply.message) || "Upload failed.");
      var d = reply.data || {};
      return { url: sameSite(d.embed_url || d.open_url || ""), name: (d.filename || "").replace(/\.[^.]+$/, "") };
    });
  };
})();
