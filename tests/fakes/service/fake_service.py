#!/usr/bin/env python3
"""Loopback stand-in for the talvenor service and the public endpoints of the network checks.

Usage: fake_service.py DIR [--user EMAIL:PASSWORD ...]

Listens on 127.0.0.1 only: two HTTPS ports (the second is another origin, for redirect tests) and
one plain HTTP port, all serving the same routes. On start it writes into DIR:
  ca.pem           the test CA that signed the server certificate (names only 127.0.0.1)
  endpoints.env    key=value lines for TALV_TEST_ENDPOINTS (service base URL, probe endpoints, ca_file,
                   a loopback fallback default proxy with credentials)
and prints one line "PORTS <https> <https2> <http>" on stdout once it accepts connections.
While running it appends to:
  DIR/requests.jsonl  one JSON object per request: method, path, query, headers, body (text), port
  DIR/mails.jsonl     one JSON object per mailed code: email, scene, code
and reads DIR/overrides.json on every request (when present): an object from path (without query)
to a canned reply {"status": 200, "headers": {...}, "body": "text", "body_hex": "..", "delay": s,
"body_delay": s, "repeat_body": n}; "times": n limits how often it applies.

The service lives under /talv: /verify, /login, /register, /code/send, /password/reset,
/password/change, /translate, /app-config. Translations are "[<targetLang>] <text>".
Endpoint roles: /echo (exit-IP echo), /json/ (geolocation), /generate_204, /a/ (Telegram web),
/ (portal and WhatsApp web). Test helpers: /status/N, /redirect/N, /redirect-to?url=U&code=C,
/stall?s=S, /slow-body?s=S, /big?mb=N, /html, /echo-headers, /gbk.
"""
import json
import os
import secrets
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from test_ca import make_ca  # noqa: E402

STATE_LOCK = threading.Lock()
USERS = {}       # email -> password
TOKENS = {}      # token -> email
CODES = {}       # (email, scene) -> code
USE_COUNT = {}   # override path -> times used
DIR = "."


def log_line(name, record):
    with STATE_LOCK:
        with open(os.path.join(DIR, name), "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")


def load_overrides():
    try:
        with open(os.path.join(DIR, "overrides.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def new_token(email):
    token = "tok-" + secrets.token_hex(12)
    TOKENS[token] = email
    return token


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fake"
    sys_version = ""

    def log_message(self, *args):
        pass

    # --- plumbing -------------------------------------------------------------------------
    def reply(self, status, body=b"", ctype="application/json", headers=None, body_delay=0):
        if isinstance(body, str):
            body = body.encode("utf-8")
        elif not isinstance(body, bytes):
            body = json.dumps(body, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        self.send_response(status)
        if ctype:
            self.send_header("Content-Type", ctype)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body_delay:
            self.wfile.flush()
            time.sleep(body_delay)
        try:
            self.wfile.write(body)
        except OSError:
            pass

    def bearer(self):
        auth = self.headers.get("Authorization")
        if auth is None or not auth.startswith("Bearer "):
            return None
        return auth[len("Bearer "):]

    def json_body(self):
        try:
            return json.loads(self.raw_body.decode("utf-8"))
        except ValueError:
            return None

    def handle_any(self):
        split = urlsplit(self.path)
        self.route = split.path
        self.query = parse_qs(split.query)
        length = int(self.headers.get("Content-Length") or 0)
        self.raw_body = self.rfile.read(length) if length else b""
        log_line("requests.jsonl", {
            "method": self.command, "path": self.route, "query": split.query,
            "headers": {k: v for k, v in self.headers.items()},
            "body": self.raw_body.decode("utf-8", "replace"), "port": self.server.server_address[1],
        })
        override = load_overrides().get(self.route)
        if override is not None:
            with STATE_LOCK:
                used = USE_COUNT.get(self.route, 0)
                USE_COUNT[self.route] = used + 1
            if "times" not in override or used < override["times"]:
                return self.canned(override)
        try:
            self.dispatch()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def canned(self, o):
        time.sleep(o.get("delay", 0))
        if "body_hex" in o:
            body = bytes.fromhex(o["body_hex"])
        else:
            body = o.get("body", "")
            if not isinstance(body, str):
                body = json.dumps(body, ensure_ascii=False)
            body = body.encode("utf-8") * o.get("repeat_body", 1)
        headers = dict(o.get("headers", {}))
        ctype = headers.pop("Content-Type", "application/json")
        self.reply(o.get("status", 200), body, ctype, headers, o.get("body_delay", 0))

    do_GET = do_POST = do_PUT = do_DELETE = handle_any

    # --- routes ---------------------------------------------------------------------------
    def dispatch(self):
        r = self.route
        if r.startswith("/talv/"):
            return self.service(r[len("/talv"):])
        q = lambda k, d: self.query.get(k, [d])[0]  # noqa: E731
        if r == "/echo":
            return self.reply(200, {"ip": self.client_address[0]})
        if r == "/json/":
            return self.reply(200, {"ip": self.client_address[0], "country_name": "Testland",
                                    "country": "TL", "org": "Loopback Net"})
        if r == "/generate_204":
            return self.reply(204, b"", None)
        if r in ("/", "/a/", "/html"):
            return self.reply(200, "<!doctype html><title>fake</title>", "text/html")
        if r.startswith("/status/"):
            return self.reply(int(r.split("/")[2]), "status", "text/plain")
        if r.startswith("/redirect/"):
            n = int(r.split("/")[2])
            if n <= 0:
                return self.reply(200, "done", "text/plain")
            return self.reply(302, b"", None, {"Location": f"/redirect/{n - 1}"})
        if r == "/redirect-to":
            return self.reply(int(q("code", "302")), b"", None, {"Location": q("url", "/")})
        if r == "/stall":
            time.sleep(float(q("s", "30")))
            return self.reply(200, "late", "text/plain")
        if r == "/slow-body":
            return self.reply(200, '{"ip":"1.2.3.4"}', "application/json", None, float(q("s", "30")))
        if r == "/big":
            size = int(float(q("mb", "50")) * (1 << 20))
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b" " * 65536
            sent = 0
            try:
                while sent < size:
                    n = min(len(chunk), size - sent)
                    self.wfile.write(chunk[:n])
                    sent += n
            except OSError:
                pass
            return None
        if r == "/echo-headers":
            return self.reply(200, {k: v for k, v in self.headers.items()})
        if r == "/gbk":
            return self.reply(200, "中文回复".encode("gbk"), "text/plain; charset=gbk")
        return self.reply(404, {"error": "not found"})

    def service(self, path):
        body = self.json_body() if self.command == "POST" else None
        token = self.bearer()
        with STATE_LOCK:
            if path == "/verify":
                return self.reply(200, {"ok": True}) if token in TOKENS else self.reply(401, {"error": "token 无效"})
            if path == "/app-config":
                return self.reply(200, {"defaultProxy": {"enabled": True, "serverType": "socks5", "host": "127.0.0.1",
                                                         "port": 9, "username": None, "password": None},
                                        "applyProxyOnMainlandOnly": True, "translation": None,
                                        "announcement": "", "minClientVersion": "0.1.0"})
            if not isinstance(body, dict):
                return self.reply(400, {"error": "请求格式错误"})
            if path == "/login":
                if USERS.get(body.get("email")) != body.get("password"):
                    return self.reply(401, {"error": "邮箱或密码错误"})
                return self.reply(200, {"token": new_token(body["email"]), "email": body["email"]})
            if path == "/code/send":
                email, scene = body.get("email"), body.get("scene")
                if scene == "change_password" and token not in TOKENS:
                    return self.reply(401, {"error": "未登录"})
                code = "%06d" % secrets.randbelow(1000000)
                CODES[(email, scene)] = code
                threading.Thread(target=log_line, args=("mails.jsonl", {"email": email, "scene": scene, "code": code})).start()
                return self.reply(200, {"ok": True, "msg": "验证码已发送"})
            if path == "/register":
                email = body.get("email")
                if CODES.get((email, "register")) != body.get("code"):
                    return self.reply(400, {"error": "验证码错误"})
                if email in USERS:
                    return self.reply(409, {"error": "邮箱已注册"})
                USERS[email] = body.get("password")
                del CODES[(email, "register")]
                return self.reply(200, {"token": new_token(email), "email": email})
            if path == "/password/reset":
                email = body.get("email")
                if email not in USERS or CODES.get((email, "forget")) != body.get("code"):
                    return self.reply(400, {"error": "验证码错误"})
                USERS[email] = body.get("newPassword")
                del CODES[(email, "forget")]
                return self.reply(200, {"ok": True})
            if path == "/password/change":
                email = TOKENS.get(token)
                if email is None:
                    return self.reply(401, {"msg": "请先登录"})
                if CODES.get((email, "change_password")) != body.get("code"):
                    return self.reply(400, {"error": "验证码错误"})
                if body.get("oldPassword") is not None and body.get("oldPassword") != USERS.get(email):
                    return self.reply(400, {"error": "原密码错误"})
                USERS[email] = body.get("newPassword")
                del CODES[(email, "change_password")]
                del TOKENS[token]
                return self.reply(200, {"ok": True, "token": new_token(email), "email": email})
            if path == "/translate":
                if token not in TOKENS:
                    return self.reply(401, {"error": "未登录"})
                return self.reply(200, {"translation": "[%s] %s" % (body.get("targetLang"), body.get("text"))})
        return self.reply(404, {"error": "not found"})


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128
    tls = None

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a peer that connects and says
        # nothing (the TCP reachability check) cannot hold up the accept loop.
        if self.tls is None:
            return super().finish_request(request, client_address)
        try:
            request.settimeout(60)
            conn = self.tls.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return None
        try:
            super().finish_request(conn, client_address)
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()


def serve(port_holder, tls_context):
    server = Server(("127.0.0.1", 0), Handler)
    server.tls = tls_context
    port_holder.append(server.server_address[1])
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    global DIR
    DIR = os.path.abspath(sys.argv[1])
    args = sys.argv[2:]
    for i, a in enumerate(args):
        if a == "--user":
            email, _, password = args[i + 1].partition(":")
            USERS[email] = password
    ca, cert, key = make_ca(DIR)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    ports = []
    serve(ports, ctx)
    serve(ports, ctx)
    serve(ports, None)
    https, https2, http = ports
    base = f"https://127.0.0.1:{https}"
    with open(os.path.join(DIR, "endpoints.env"), "w") as f:
        f.write(f"service_base_url={base}/talv\n"
                f"exit_ip_url={base}/echo?format=json\n"
                f"geolocation_url={base}/json/\n"
                f"connectivity_url={base}/generate_204\n"
                f"portal_url={base}/\n"
                f"telegram_url={base}/a/\n"
                f"whatsapp_url={base}/\n"
                f"telegram_host=127.0.0.1\n"
                f"telegram_port={https}\n"
                f"ca_file={ca}\n"
                f"fallback_proxy_host=127.0.0.1\n"
                f"fallback_proxy_port=1081\n"
                f"fallback_proxy_username=fallback-user\n"
                f"fallback_proxy_password=fallback-pass\n")
    print(f"PORTS {https} {https2} {http}", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
