"""Fixture pages for the session-view tests: a tiny site on a loopback address.

  /login?as=NAME   sets a persistent cookie (Max-Age) and shows "logged in"; with &session=1 a session cookie
  /whoami          title is the cookie's user or "anon"
  /early           records, from its first inline script, which page globals were already set
  /chat            a textarea, an editable div and a hidden textarea, for the quick-reply snippet
  /profile?n=NAME  sets window.__TALV_PROFILE__ in its own world, where the program's reader does not look
  /greedy-profile?n=N  a heading of N "N"s (63 unless given) and 100 smileys; in its own world a reader of its
                   own whose tick returns 20 M characters and reports a record of 20 M
  /slow            never finishes loading
  /reloads         counts its loads in sessionStorage and shows the count in its title
  /framed?src=URL  frames URL and takes the frame's message as its title
  /frame-cookie    in a frame: tells its parent "seen" when its cookie came back, else sets it and says "set"
  /stores          writes local storage and an IndexedDB record, then shows "stored"
  /attachment?name=NAME&size=N  N bytes ("a"s; 1000 unless given) as an attachment named NAME
  /endless?name=NAME  an attachment that never ends
  /challenge?realm=N  401 asking for Basic credentials in a realm of N "R"s; its body's title is "refused"

Prints the port on its first line. With --tls CERT KEY it serves HTTPS.
"""
import http.server
import json
import socketserver
import ssl
import sys
import time
import urllib.parse

GREEDY_PROFILE = """<!doctype html><html><head><title>greedy</title><script>
window.__TALV_PROFILE_WATCH__ = true;
const big = 'N'.repeat(20000000);
window.__TALV_PROFILE_TICK__ = function () {
  let deep = {}; for (let i = 0, cur = deep; i < 1000; i++) { cur.a = {}; cur = cur.a; }
  window.__TALV_PROFILE__ = {nickname: big, username: 'u' + '\\u{1F600}'.repeat(100), source: 'greedy', updatedAt: deep};
  return big + 'tick';
};
window.__TALV_PROFILE_TICK__();
</script></head><body><h1>  %s%s</h1></body></html>"""

PAGES = {
    "/early": """<!doctype html><html><head><script>
document.title = JSON.stringify({
  translate: typeof window.__TRANSLATE_CONFIG__ === 'object' ? window.__TRANSLATE_CONFIG__ : null,
  seed: typeof window.__FP_SEED__ === 'number' ? window.__FP_SEED__ : null,
  account: typeof window.__TALV_ACCOUNT_ID__ === 'string' ? window.__TALV_ACCOUNT_ID__ : null,
  tick: typeof window.__TALV_PROFILE_TICK__
});
</script></head><body>early</body></html>""",
    "/chat": """<!doctype html><html><body>
<textarea id="first">draft one</textarea>
<div id="rich" contenteditable="true" style="min-height:20px">hello </div>
<textarea id="hidden" style="display:none">hidden</textarea>
</body></html>""",
    "/chat-textarea": """<!doctype html><html><body>
<div id="rich" contenteditable="true" style="min-height:20px">x</div>
<textarea id="box">unsent text</textarea>
<script>window.inputs = 0; document.getElementById('box').addEventListener('input', function () { window.inputs++; });</script>
</body></html>""",
    "/stores": """<!doctype html><html><head><script>
localStorage.setItem('kept', 'yes');
var open = indexedDB.open('kept', 1);
open.onupgradeneeded = function () { open.result.createObjectStore('things'); };
open.onsuccess = function () {
  var tx = open.result.transaction('things', 'readwrite');
  tx.objectStore('things').put('yes', 'one');
  tx.oncomplete = function () { document.title = 'stored'; };
};
</script></head><body>stores</body></html>""",
    "/reloads": """<!doctype html><html><head><script>
var loads = Number(sessionStorage.getItem('loads') || 0) + 1;
sessionStorage.setItem('loads', String(loads));
document.title = 'loads ' + loads;
</script></head><body>reloads</body></html>""",
}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_page(self, body, extra_headers=()):
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for k, v in extra_headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/login":
            name = query.get("as", ["user"])[0]
            lifetime = "" if "session" in query else " Max-Age=86400;"
            self.send_page("<title>logged in</title>", [("Set-Cookie", "who=%s;%s Path=/" % (name, lifetime))])
        elif url.path == "/whoami":
            who = "anon"
            for part in (self.headers.get("Cookie") or "").split(";"):
                k, _, v = part.strip().partition("=")
                if k == "who":
                    who = v
            self.send_page("<title>%s</title>" % who)
        elif url.path == "/framed":
            src = json.dumps(query.get("src", [""])[0]).replace("<", "\\u003c")
            self.send_page("<!doctype html><html><head><script>"
                           "addEventListener('message', function (e) { document.title = String(e.data); });"
                           "</script></head><body><script>var f = document.createElement('iframe'); f.src = %s;"
                           "document.body.appendChild(f);</script></body></html>" % src)
        elif url.path == "/frame-cookie":
            seen = any(part.strip() == "fc=1" for part in (self.headers.get("Cookie") or "").split(";"))
            script = "<script>parent.postMessage('%s', '*');</script>" % ("seen" if seen else "set")
            headers = [] if seen else [("Set-Cookie", "fc=1; Max-Age=86400; Path=/")]
            self.send_page(script, headers)
        elif url.path == "/profile":
            record = {"nickname": query.get("n", [None])[0], "username": query.get("u", [None])[0], "source": "fixture"}
            self.send_page("<title>profile</title><script>window.__TALV_PROFILE__ = %s;</script>" % json.dumps(record))
        elif url.path == "/greedy-profile":
            self.send_page(GREEDY_PROFILE % ("N" * int(query.get("n", ["63"])[0]), "&#x1F600;" * 100))
        elif url.path == "/slow":
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.end_headers()
            self.wfile.write(b"<html><body>")
            self.wfile.flush()
            time.sleep(30)
        elif url.path == "/attachment":
            name = query.get("name", ["file.bin"])[0]
            data = b"a" * int(query.get("size", ["1000"])[0])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", "attachment; filename*=UTF-8''" + urllib.parse.quote(name))
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        elif url.path == "/endless":
            name = query.get("name", ["endless.bin"])[0]
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", "attachment; filename*=UTF-8''" + urllib.parse.quote(name))
            self.end_headers()
            chunk = b"e" * 65536
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass
        elif url.path == "/challenge":
            body = b"<title>refused</title>"
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="%s"' % ("R" * int(query.get("realm", ["10"])[0])))
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif url.path in PAGES:
            self.send_page(PAGES[url.path])
        else:
            self.send_page("<title>%s</title>" % url.path)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    host = sys.argv[1]
    server = Server((host, 0), Handler)
    if len(sys.argv) >= 5 and sys.argv[2] == "--tls":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
