#!/usr/bin/env python3
"""A small SMTP server for the delivery tests: plain, STARTTLS or implicit TLS,
optional AUTH LOGIN/PLAIN, one recipient refused on request. Each message is
saved as msg-N.eml in --dir; every client line goes to --dir/transcript.txt.
Prints "PORT n" once it listens."""
import argparse
import base64
import os
import socket
import socketserver
import ssl
import sys
import threading

p = argparse.ArgumentParser()
p.add_argument("--dir", required=True)
p.add_argument("--mode", choices=["plain", "starttls", "implicit"], default="plain")
p.add_argument("--cert")
p.add_argument("--key")
p.add_argument("--user")
p.add_argument("--password")
p.add_argument("--mechanisms", default="LOGIN PLAIN")
p.add_argument("--refuse-rcpt", default="")
args = p.parse_args()

context = None
if args.cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
lock = threading.Lock()
counter = [0]


def log(line):
    with lock, open(os.path.join(args.dir, "transcript.txt"), "a", encoding="utf-8", errors="replace") as f:
        f.write(line + "\n")


class Handler(socketserver.StreamRequestHandler):
    def setup(self):
        if args.mode == "implicit":
            self.request = context.wrap_socket(self.request, server_side=True)
        self.tls = args.mode == "implicit"
        self.authed = args.user is None
        super().setup()

    def send(self, text):
        self.wfile.write((text + "\r\n").encode())
        self.wfile.flush()

    def readline(self):
        line = self.rfile.readline(100000)
        if not line:
            raise EOFError
        return line.decode("utf-8", "replace").rstrip("\r\n")

    def check_login(self, user, password):
        ok = user == args.user and password == args.password
        self.authed = ok
        self.send("235 ok" if ok else "535 authentication failed")

    def handle(self):
        try:
            self.session()
        except (EOFError, ssl.SSLError, ConnectionError, OSError):
            log("<closed>")

    def session(self):
        self.send("220 test ESMTP")
        while True:
            line = self.readline()
            log(("TLS " if self.tls else "") + line)
            verb = line.split(" ")[0].upper()
            if verb == "EHLO":
                caps = ["test", "8BITMIME"]
                if args.mode == "starttls" and not self.tls:
                    caps.append("STARTTLS")
                if args.user is not None:
                    caps.append("AUTH " + args.mechanisms)
                for c in caps[:-1]:
                    self.send("250-" + c)
                self.send("250 " + caps[-1])
            elif verb == "STARTTLS":
                self.send("220 go ahead")
                self.request = context.wrap_socket(self.request, server_side=True)
                self.rfile = self.request.makefile("rb")
                self.wfile = self.request.makefile("wb")
                self.tls = True
            elif line.upper() == "AUTH LOGIN":
                self.send("334 VXNlcm5hbWU6")
                user = base64.b64decode(self.readline()).decode()
                self.send("334 UGFzc3dvcmQ6")
                password = base64.b64decode(self.readline()).decode()
                self.check_login(user, password)
            elif line.upper().startswith("AUTH PLAIN "):
                parts = base64.b64decode(line[11:]).split(b"\0")
                self.check_login(parts[1].decode(), parts[2].decode())
            elif verb == "MAIL":
                self.send("250 ok" if self.authed else "530 authentication required")
            elif verb == "RCPT":
                refused = args.refuse_rcpt and args.refuse_rcpt in line
                self.send("550 no such user" if refused else "250 ok")
            elif verb == "DATA":
                self.send("354 end with .")
                lines = []
                while True:
                    raw = self.rfile.readline(100000)
                    if not raw:
                        raise EOFError
                    if raw == b".\r\n":
                        break
                    if raw.startswith(b"."):
                        raw = raw[1:]
                    lines.append(raw)
                with lock:
                    counter[0] += 1
                    name = os.path.join(args.dir, "msg-%d.eml" % counter[0])
                with open(name, "wb") as f:
                    f.write(b"".join(lines))
                self.send("250 queued")
            elif verb == "QUIT":
                self.send("221 bye")
                return
            else:
                self.send("500 unknown")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
