#!/usr/bin/env python3
"""A local FTP server for the delivery tests (pyftpdlib): one user with full
rights on --root, or read-only rights with --readonly. Every command the
server receives goes to --log. Prints "PORT n" once it listens."""
import argparse
import logging

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

p = argparse.ArgumentParser()
p.add_argument("--root", required=True)
p.add_argument("--user", default="u")
p.add_argument("--password", default="p")
p.add_argument("--readonly", action="store_true")
p.add_argument("--log")
args = p.parse_args()

authorizer = DummyAuthorizer()
authorizer.add_user(args.user, args.password, args.root, perm="elr" if args.readonly else "elradfmwMT")


class Handler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        if args.log:
            with open(args.log, "a", encoding="utf-8", errors="replace") as f:
                f.write(line + "\n")
        return super().pre_process_command(line, cmd, arg)


Handler.authorizer = authorizer
logging.basicConfig(level=logging.CRITICAL)
server = FTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.address[1], flush=True)
server.serve_forever()
