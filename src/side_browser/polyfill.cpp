// The script every side-browser page runs: it catches the page's downloads (download anchors,
// blob and data URLs, revoked object URLs, hidden frames, redirecting endpoints) and hands them
// to the host through the "sbdl" scheme and short title markers.
#include <nlohmann/json.hpp>

#include "side_browser/blob.hpp"

namespace vorrel::side_browser_blob {

namespace {

// The hooks on clicks, node insertion and frame src lead through tryAnchor or tryIframeSrc to
// handleHref, which picks a route by prefix: "blob:" and "data:" end in deliverBlob, http and
// https in fetchThenDeliver. deliverBlob must store the Base64 text in __vorrelSbdlData before
// signalBlobReady announces its id and length, since the host reads it by that id; nothing in this
// script deletes it again. fetchThenDeliver reads the response in the page when it can and
// otherwise hands the URL over, once per call through `handed`. safeName turns "|" into "_"
// because "|" separates the fields of a title marker.
constexpr std::string_view kBody = R"JS(
  var W = window;
  if (W.__vorrelSbdlInstalled) { W.__vorrelSbdlLabel = LABEL; return; }
  W.__vorrelSbdlData = {};
  W.__vorrelSbdlBlobMap = new Map();
  W.__vorrelSbdlSeq = 1;
  W.__vorrelSbdlRecent = Object.create(null);
  function now() { return Date.now(); }
  function dedupe(key) {
    var t = now(), last = W.__vorrelSbdlRecent[key];
    if (last !== undefined && t - last < 2500) return true;
    W.__vorrelSbdlRecent[key] = t;
    return false;
  }
  function safeName(name) { return String(name || 'download.bin').split('|').join('_'); }
  function guessName(name, blob, href) {
    var n = typeof name === 'string' ? name.trim() : '';
    if (n) return n;
    if (blob && blob.type) {
      var ty = blob.type;
      if (ty.indexOf('mp4') >= 0) return 'download.mp4';
      if (ty.indexOf('webm') >= 0) return 'download.webm';
      if (ty.indexOf('png') >= 0) return 'download.png';
      if (ty.indexOf('jpeg') >= 0 || ty.indexOf('jpg') >= 0) return 'download.jpg';
      if (ty.indexOf('pdf') >= 0) return 'download.pdf';
      if (ty.indexOf('zip') >= 0) return 'download.zip';
    }
    if (typeof href === 'string') {
      var h = href.split('?')[0].split('#')[0];
      var last = h.slice(h.lastIndexOf('/') + 1);
      if (last.indexOf('.') > 0) { try { return decodeURIComponent(last); } catch (e) {} }
    }
    return 'download.bin';
  }
  function pingScheme(pathAndQuery) {
    ['sbdl://localhost', 'http://sbdl.localhost'].forEach(function (root, i) {
      try { var img = new Image(); img.src = root + pathAndQuery + '&_t=' + now() + '&i=' + i; } catch (e) {}
    });
  }
  // The page's own title comes back after a marker; a marker still showing is never taken for it,
  // so two markers close together cannot bring the first one back (the host would see it twice).
  function marker(text) {
    try {
      var current = document.title;
      if (current.indexOf('__VORREL_') !== 0) W.__vorrelSbdlOwnTitle = current;
      document.title = text;
      setTimeout(function () {
        try { if (document.title === text) document.title = W.__vorrelSbdlOwnTitle || ''; } catch (e) {}
      }, 150);
    } catch (e) {}
  }
  function enc(v) { return encodeURIComponent(String(v)); }
  function signalUrlDownload(name, url) {
    var safe = safeName(name);
    if (dedupe('url:' + url)) return;
    marker('__VORREL_DL_URL__|' + safe + '|' + url);
    pingScheme('/url?label=' + enc(W.__vorrelSbdlLabel) + '&name=' + enc(safe) + '&u=' + enc(url));
  }
  function signalBlobReady(id, len, name) {
    var safe = safeName(name);
    marker('__VORREL_SBDL__|' + id + '|' + len + '|' + safe);
    pingScheme('/ready?label=' + enc(W.__vorrelSbdlLabel) + '&id=' + enc(id) + '&len=' + enc(len) + '&name=' + enc(safe));
  }
  function deliverBlob(blob, fileName) {
    try {
      if (!blob) return;
      var name = fileName || 'download.bin';
      if (dedupe('blob:' + name + ':' + (blob.size || 0))) return;
      var id = String(W.__vorrelSbdlSeq++);
      W.__vorrelSbdlLast = { id: id, name: name, size: blob.size, at: now(), phase: 'reading' };
      var reader = new FileReader();
      reader.onload = function () {
        try {
          var r = reader.result;
          if (typeof r !== 'string') { W.__vorrelSbdlLast.phase = 'fail'; return; }
          var comma = r.indexOf(',');
          var b64 = comma >= 0 ? r.slice(comma + 1) : r;
          W.__vorrelSbdlData[id] = b64;
          W.__vorrelSbdlLast.phase = 'signaled';
          W.__vorrelSbdlLast.b64Len = b64.length;
          signalBlobReady(id, b64.length, name);
        } catch (e) { console.warn('[vorrel-sbdl] reader', e); }
      };
      reader.onerror = function () { W.__vorrelSbdlLast.phase = 'fail'; };
      reader.readAsDataURL(blob);
    } catch (e) { console.warn('[vorrel-sbdl] deliver', e); }
  }
  function dataUrlToBlob(href) {
    var comma = href.indexOf(',');
    if (comma < 0) return null;
    var meta = href.slice(0, comma), data = href.slice(comma + 1);
    var m = /^data:([^;,]*)/i.exec(meta);
    var type = m && m[1] ? m[1] : 'application/octet-stream';
    if (/;base64/i.test(meta)) {
      var bin = atob(data), bytes = new Uint8Array(bin.length);
      for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      return new Blob([bytes], { type: type });
    }
    var text;
    try { text = decodeURIComponent(data); } catch (e) { text = data; }
    return new Blob([text], { type: type });
  }
  function fetchThenDeliver(href, name) {
    if (dedupe('fetch:' + href + ':' + name)) return;
    W.__vorrelSbdlLast = { name: name, href: href, phase: 'fetch', at: now() };
    var handed = false;
    function hand(target) { if (handed) return; handed = true; signalUrlDownload(name, target); }
    try {
      fetch(href, { credentials: 'include', mode: 'cors', redirect: 'manual', cache: 'no-store' }).then(function (res) {
        var loc = res.headers && res.headers.get('Location');
        if (res.status >= 300 && res.status < 400 && loc) {
          var target = new URL(loc, href).href;
          W.__vorrelSbdlLast.phase = 'redirect';
          W.__vorrelSbdlLast.location = target;
          hand(target);
        } else if (res.type === 'opaqueredirect' || res.status === 0) {
          hand(href);
        } else if (res.ok) {
          res.blob().then(function (b) { deliverBlob(b, name); }, function () { hand(href); });
        } else {
          hand(href);
        }
      }, function (e) { console.warn('[vorrel-sbdl] page fetch', e); hand(href); });
    } catch (e) { hand(href); }
  }
  var origCreate = URL.createObjectURL, origRevoke = URL.revokeObjectURL;
  URL.createObjectURL = function (obj) {
    var url = origCreate.apply(URL, arguments);
    try { if (obj instanceof Blob) W.__vorrelSbdlBlobMap.set(url, obj); } catch (e) {}
    return url;
  };
  URL.revokeObjectURL = function (url) {
    origRevoke.apply(URL, arguments);
    try { setTimeout(function () { W.__vorrelSbdlBlobMap.delete(url); }, 3000); } catch (e) {}
  };
  function handleHref(href, fileName) {
    if (typeof href !== 'string' || !href) return false;
    var name = guessName(fileName, null, href);
    if (href.indexOf('blob:') === 0) {
      var blob = W.__vorrelSbdlBlobMap.get(href);
      if (blob) { deliverBlob(blob, guessName(fileName, blob, href)); return true; }
      fetch(href).then(function (r) { return r.blob(); }).then(function (b) { deliverBlob(b, guessName(fileName, b, href)); },
        function (e) { console.warn('[vorrel-sbdl] blob fetch', e); });
      return true;
    }
    if (href.indexOf('data:') === 0) {
      var b = dataUrlToBlob(href);
      if (!b) return false;
      deliverBlob(b, guessName(fileName, b, href));
      return true;
    }
    if (href.indexOf('https://') === 0 || href.indexOf('http://') === 0) { fetchThenDeliver(href, name); return true; }
    return false;
  }
  function tryAnchor(el) {
    try {
      if (!el || el.tagName !== 'A') return false;
      if (el.getAttribute('data-vorrel-sbdl') === '1') return true;
      var href = el.href || el.getAttribute('href') || '';
      var name = el.getAttribute('download') || el.download || '';
      var isDownload = el.hasAttribute('download') || !!el.download || href.indexOf('blob:') === 0 || href.indexOf('data:') === 0;
      if (!isDownload) return false;
      if (handleHref(href, name)) { el.setAttribute('data-vorrel-sbdl', '1'); return true; }
    } catch (e) {}
    return false;
  }
  function tryIframeSrc(src) {
    if (typeof src !== 'string' || !src || src === 'about:blank' || src.indexOf('javascript:') === 0) return false;
    return handleHref(src, '');
  }
  document.addEventListener('click', function (ev) {
    try {
      var el = ev.target && ev.target.closest ? ev.target.closest('a') : null;
      if (el && tryAnchor(el)) { ev.preventDefault(); ev.stopImmediatePropagation(); }
    } catch (e) {}
  }, true);
  var origClick = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () {
    var handled = false;
    try { handled = tryAnchor(this); } catch (e) {}
    if (!handled) return origClick.apply(this, arguments);
  };
  function offer(node) {
    try {
      if (!node) return;
      if (node.tagName === 'A') tryAnchor(node);
      if (node.tagName === 'IFRAME') {
        var src = node.src || node.getAttribute('src');
        if (tryIframeSrc(src)) { node.removeAttribute('src'); node.src = 'about:blank'; }
      }
    } catch (e) {}
  }
  var origAppend = Node.prototype.appendChild, origInsert = Node.prototype.insertBefore;
  Node.prototype.appendChild = function (node) { offer(node); return origAppend.apply(this, arguments); };
  Node.prototype.insertBefore = function (node) { offer(node); return origInsert.apply(this, arguments); };
  try {
    var d = Object.getOwnPropertyDescriptor(HTMLIFrameElement.prototype, 'src');
    if (d && d.set) {
      Object.defineProperty(HTMLIFrameElement.prototype, 'src', {
        configurable: true, enumerable: true, get: d.get,
        set: function (v) {
          var handled = false;
          try { handled = tryIframeSrc(v); } catch (e) {}
          d.set.call(this, handled ? 'about:blank' : v);
        },
      });
    }
  } catch (e) {}
  W.__vorrelSbdlInstalled = true;
  W.__vorrelSbdlLabel = LABEL;
  console.info('[vorrel-sbdl] ready v3', LABEL);
)JS";

}  // namespace

// The script may run repeatedly in one page: once __vorrelSbdlInstalled is set, a further run only
// updates the label, so the wrapped DOM methods are not wrapped again. Two time windows matter
// when changing it. dedupe drops a key seen less than 2500 ms ago, so one accepted at 1000 is
// dropped at 3499 and accepted at 3500; a click that is also seen as an inserted node thus starts
// one download. A revoked object URL keeps its Blob in the map for 3000 ms, because pages often
// revoke right after the click.
std::string download_polyfill_script(const std::string& label) {
  // The label goes in as a JSON string literal, so a"b becomes "a\"b" and a quote inside it cannot
  // end the string; dump() throws when the label is not valid UTF-8. The function wrapper is
  // needed: it makes the early `return` in kBody legal and keeps LABEL and the helpers out of the
  // page's globals. The try block keeps an exception in the set-up from reaching the page, and the
  // installed flag is set near the end, so a set-up that failed before it does not count as
  // installed.
  return "(function(){var LABEL=" + nlohmann::json(label).dump() + ";try{" + std::string(kBody) +
         "}catch(e){}})();";
}

}  // namespace vorrel::side_browser_blob
