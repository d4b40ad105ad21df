#!/usr/bin/env python3
# A scripted HTTPS server on 127.0.0.1 for the Windows HTTP client's tests under wine, which can't
# build the OpenSSL fake of tests/support. It prints its port, then answers:
#   /hello          200, "hello <User-Agent>"
#   /missing        404 Not Found, "nothing here"
#   /to-http        302 to a plain http address
#   /cut            announces 1000 bytes, sends 10 and closes
#   /silent         announces 1000 bytes, sends 10 and says nothing more for 30 s
#   POST /echo      201 Created with the body sent, its Content-Type and Expect in headers
#   /requests       how many requests arrived before this one
#   https_test_server.py <certificate.pem> <key.pem>
import http.server
import ssl
import sys
import threading
import time

count = 0
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def counted(self):
        global count
        with lock:
            before = count
            count += 1
        return before

    def reply(self, status, body, reason=None, headers=()):
        self.send_response(status, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/requests":
            with lock:
                self.reply(200, str(count).encode())
            return
        self.counted()
        if self.path == "/hello":
            self.reply(200, ("hello " + self.headers.get("User-Agent", "")).encode())
        elif self.path == "/missing":
            self.reply(404, b"nothing here", "Not Found")
        elif self.path == "/to-http":
            self.reply(302, b"", None, [("Location", "http://localhost:1/plain")])
        elif self.path in ("/cut", "/silent"):
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            if self.path == "/silent":
                time.sleep(30)
            self.close_connection = True
        else:
            self.reply(404, b"")

    def do_POST(self):
        self.counted()
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.reply(201, body, "Created", [("X-Content-Type", self.headers.get("Content-Type", "-")),
                                          ("X-Expect", self.headers.get("Expect", "-"))])

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
