#!/usr/bin/env python3
"""Lists a zip archive as Python's zipfile reads it: per member its name,
size, SHA-256 (unless --no-data) and whether it carries zip64 sizes."""
import hashlib
import json
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as z:
    out = []
    for info in z.infolist():
        item = {"name": info.filename, "size": info.file_size, "utf8": bool(info.flag_bits & 0x800)}
        if "--no-data" not in sys.argv:
            item["sha256"] = hashlib.sha256(z.read(info)).hexdigest()
        out.append(item)
    print(json.dumps({"members": out}))
