#!/usr/bin/env python3
"""Installs the build into a private staging folder, as a package build would,
and checks what the desktop and man find there: a valid desktop entry that
takes files and names picture types, the program's icon at the usual sizes,
and a manual page that renders without a warning.

Usage: check_install.py CMAKE BUILD_DIR (exit 77: a checking tool is missing)
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
SKIP = 77


def png_size(path):
    """Width, height, bit depth and colour type from a PNG's header."""
    with open(path, "rb") as f:
        head = f.read(29)
    if len(head) < 29 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">IIBB", head[16:26])


def desktop_values(path):
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, sep, value = line.rstrip("\n").partition("=")
            if sep:
                values[key] = value
    return values


def check_entry(stage, problems):
    entry = os.path.join(stage, "share", "applications", "brimsel.desktop")
    if not os.path.isfile(entry):
        problems.append("no share/applications/brimsel.desktop")
        return
    run = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
    if run.returncode != 0 or run.stdout.strip() or run.stderr.strip():
        problems.append("desktop-file-validate: " + (run.stdout + run.stderr).strip())
    values = desktop_values(entry)
    if values.get("Exec") != "brimsel %F":
        problems.append("Exec is %r, not 'brimsel %%F'" % values.get("Exec"))
    if values.get("Icon") != "brimsel":
        problems.append("Icon is %r, not 'brimsel'" % values.get("Icon"))
    types = [t for t in values.get("MimeType", "").split(";") if t]
    for wanted in ("image/jpeg", "image/png", "image/tiff"):
        if wanted not in types:
            problems.append("MimeType lacks " + wanted)
    if os.path.isdir("/usr/share/mime"):
        unknown = [t for t in types if not os.path.isfile(os.path.join("/usr/share/mime", t + ".xml"))]
        if unknown:
            problems.append("MimeType names types the MIME database lacks: " + ", ".join(unknown))


def check_icons(stage, problems):
    for size in ICON_SIZES:
        icon = os.path.join(stage, "share", "icons", "hicolor", "%dx%d" % (size, size), "apps", "brimsel.png")
        if not os.path.isfile(icon):
            problems.append("no icon " + os.path.relpath(icon, stage))
            continue
        header = png_size(icon)
        # 8-bit RGBA at its folder's size.
        if header != (size, size, 8, 6):
            problems.append("%s is %r, not %dx%d 8-bit RGBA" % (os.path.relpath(icon, stage), header, size, size))


def check_manual(stage, problems):
    page = os.path.join(stage, "share", "man", "man1", "brimsel.1")
    if not os.path.isfile(page):
        problems.append("no share/man/man1/brimsel.1")
        return
    env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
    run = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True, env=env)
    if run.returncode != 0 or run.stderr.strip():
        problems.append("man -l: status %d: %s" % (run.returncode, run.stderr.strip()))
    for heading in ("SYNOPSIS", "OPTIONS", "PRESETS", "EXIT STATUS", "ENVIRONMENT", "FILES"):
        if "\n" + heading + "\n" not in run.stdout:
            problems.append("the manual page has no section " + heading)


def check_program(stage, problems):
    program = os.path.join(stage, "bin", "brimsel")
    run = subprocess.run([program, "--version"], capture_output=True, text=True)
    if run.returncode != 0 or not run.stdout.startswith("Brimsel "):
        problems.append("bin/brimsel --version: status %d: %s" % (run.returncode, (run.stdout + run.stderr).strip()))
    # The headless batch runs in the program itself, the rest in the window program beside it.
    run = subprocess.run([program, "-cli"], capture_output=True, text=True)
    if run.returncode != 2 or not run.stderr.strip():
        problems.append("bin/brimsel -cli: status %d, not the usage: %s" % (run.returncode, run.stderr.strip()))
    if not os.access(os.path.join(os.path.dirname(os.path.realpath(program)), "brimsel-window"), os.X_OK):
        problems.append("no brimsel-window beside the program")


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    cmake, build = sys.argv[1:]
    for tool in ("desktop-file-validate", "man"):
        if not shutil.which(tool):
            print("%s is missing (scripts/install-deps.sh installs it)" % tool)
            return SKIP
    with tempfile.TemporaryDirectory(prefix="brimsel-stage.") as stage:
        run = subprocess.run([cmake, "--install", build, "--prefix", stage], capture_output=True, text=True)
        if run.returncode != 0:
            print("cmake --install failed:\n" + run.stdout + run.stderr)
            return 1
        problems = []
        check_entry(stage, problems)
        check_icons(stage, problems)
        check_manual(stage, problems)
        check_program(stage, problems)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
