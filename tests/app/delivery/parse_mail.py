#!/usr/bin/env python3
"""Prints what Python's email package reads from a saved message: subject,
text, and per attachment its file name and SHA-256, one JSON object."""
import email
import email.policy
import hashlib
import json
import sys

with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.default)
out = {"subject": str(msg["subject"]), "from": str(msg["from"]), "to": str(msg["to"]),
       "attachments": [], "longest": max(len(l) for l in open(sys.argv[1], "rb").read().split(b"\r\n"))}
body = msg.get_body(preferencelist=("plain",))
out["text"] = body.get_content() if body else ""
for part in msg.iter_attachments():
    out["attachments"].append({"name": part.get_filename(),
                               "sha256": hashlib.sha256(part.get_payload(decode=True)).hexdigest(),
                               "type": part.get_content_type()})
print(json.dumps(out))
