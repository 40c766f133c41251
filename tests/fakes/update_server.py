#!/usr/bin/env python3
"""A loopback HTTPS server for update tests: answers each path from a routes file read per request.

    update_server.py --dir DIR [--port 0]

Writes DIR/port once listening (and DIR/ca.pem from the test CA). DIR/routes.json maps a path to
{"status": 200, "headers": {...}, "body": "text"} or {"status": 200, "file": "/abs/path"}; a path
that is not listed answers 404. Every request is appended to DIR/requests.log.
"""
import argparse
import http.server
import json
import os
import ssl
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_ca import make_ca  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    folder = args.dir
    ca_pem, pem, key = make_ca(os.path.join(folder, "tls"))

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            with open(os.path.join(folder, "requests.log"), "a") as log:
                log.write(self.path + "\n")
            try:
                with open(os.path.join(folder, "routes.json")) as f:
                    routes = json.load(f)
            except (OSError, ValueError):
                routes = {}
            route = routes.get(self.path)
            if route is None:
                route = {"status": 404, "body": "not found"}
            if "file" in route:
                with open(route["file"], "rb") as f:
                    body = f.read()
            else:
                body = route.get("body", "")
                body = body.encode() if isinstance(body, str) else json.dumps(body).encode()
            if "truncate" in route:
                # Announce the whole length but send only part of it, then close.
                self.send_response(route.get("status", 200))
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[: route["truncate"]])
                self.wfile.flush()
                self.close_connection = True
                return
            self.send_response(route.get("status", 200))
            for k, v in route.get("headers", {}).items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True
        request_queue_size = 128  # the default of 5 drops connections that arrive together

    server = Server(("127.0.0.1", args.port), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(pem, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    with open(os.path.join(folder, "port.tmp"), "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
    with open(os.path.join(folder, "ca.pem.tmp"), "w") as f:
        f.write(open(ca_pem).read())
    os.replace(os.path.join(folder, "ca.pem.tmp"), os.path.join(folder, "ca.pem"))
    server.serve_forever()


if __name__ == "__main__":
    main()
