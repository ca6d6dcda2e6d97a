#!/usr/bin/env python3
"""A local FTP server for the delivery tests (pyftpdlib): one user with full
rights on --root, or read-only rights with --readonly. With --cert and --key
it speaks explicit TLS (AUTH TLS) and requires it on the control and the data
connections; --require-reuse then refuses a data connection that does not
resume the control connection's TLS session, and --read-delay makes it wait
that many seconds after a data connection's handshake before it reads (its
TLS session tickets then go out after the client has sent the file). Every
command the server receives goes to --log, after "TLS " or "plain " for the
control connection's state. Prints "PORT n" once it listens."""
import argparse
import logging
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

p = argparse.ArgumentParser()
p.add_argument("--root", required=True)
p.add_argument("--user", default="u")
p.add_argument("--password", default="p")
p.add_argument("--readonly", action="store_true")
p.add_argument("--log")
p.add_argument("--cert")
p.add_argument("--key")
p.add_argument("--require-reuse", action="store_true")
p.add_argument("--read-delay", type=float, default=0)
args = p.parse_args()

authorizer = DummyAuthorizer()
authorizer.add_user(args.user, args.password, args.root, perm="elr" if args.readonly else "elradfmwMT")

base = FTPHandler
if args.cert:
    from OpenSSL.SSL import _lib as ssl_lib
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

    class DataHandler(TLS_DTPHandler):
        def handle_ssl_established(self):
            if args.require_reuse and not ssl_lib.SSL_session_reused(self.socket._ssl):
                self.cmd_channel.respond("522 Data connections must resume the TLS session.")
                self.close()
            elif args.read_delay:
                time.sleep(args.read_delay)

    base = TLS_FTPHandler
    base.certfile = args.cert
    base.keyfile = args.key
    base.tls_control_required = True
    base.tls_data_required = True
    base.dtp_handler = DataHandler


class Handler(base):
    def pre_process_command(self, line, cmd, arg):
        if args.log:
            secure = getattr(self, "_ssl_established", False)
            with open(args.log, "a", encoding="utf-8", errors="replace") as f:
                f.write(("TLS " if secure else "plain ") + line + "\n")
        return super().pre_process_command(line, cmd, arg)


Handler.authorizer = authorizer
logging.basicConfig(level=logging.CRITICAL)
server = FTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.address[1], flush=True)
server.serve_forever()
