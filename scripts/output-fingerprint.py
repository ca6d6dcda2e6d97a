#!/usr/bin/env python3
"""Fingerprints what a build writes, to show that a change of structure left
every output as it was.

    scripts/output-fingerprint.py BRIMSEL OUT.txt [--corpus DIR ...] [--jobs N]

Makes a fixed set of pictures with ImageMagick (bilevel, palette, grey,
16-bit, RGB, RGBA, CMYK, a JPEG with Exif), converts them with `BRIMSEL -cli`
to every format of the format table (a name that is no writer's is refused and
recorded as such), and converts every file of each corpus folder to PNM. OUT
lists one line per output file with its MD5, or the status of a refused run;
compare two such lists with diff. Writers that stamp the time into their
files show up as differences between two runs of the same build: run it twice
to learn them (today CIN, PALM, PDF, PRC, PS and RLA).
"""
import argparse
import concurrent.futures
import hashlib
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PICTURES = [
    ("bilevel.png", ["-colorspace", "Gray", "-threshold", "50%", "-type", "Bilevel"]),
    ("palette4.png", ["-colors", "16", "PNG8:"]),
    ("palette8.gif", ["-colors", "200"]),
    ("grey8.png", ["-colorspace", "Gray", "-depth", "8"]),
    ("grey16.tif", ["-colorspace", "Gray", "-depth", "16"]),
    ("rgb.png", ["-depth", "8", "PNG24:"]),
    ("rgba.png", ["-alpha", "set", "-channel", "A", "-fx", "i<18?1:0.3", "+channel", "-depth", "8", "PNG32:"]),
    ("rgb16.tif", ["-depth", "16"]),
    ("cmyk.tif", ["-colorspace", "CMYK", "-depth", "8"]),
    ("exif.jpg", ["-quality", "90", "-set", "comment", "fingerprint"]),
]


def make_pictures(folder):
    base = ["-size", "37x23", "xc:", "-channel", "R", "-fx", "i/w", "-channel", "G", "-fx", "j/h",
            "-channel", "B", "-fx", "((i+j)%5)/5", "+channel"]
    for name, args in PICTURES:
        prefix = ""
        if args and args[-1].endswith(":"):
            prefix, args = args[-1], args[:-1]
        subprocess.run(["convert"] + base + args + [prefix + os.path.join(folder, name)], check=True)
    # Exif the JPEG reader and the writers' keep switches carry.
    subprocess.run(["exiftool", "-q", "-overwrite_original", "-Artist=Fingerprint", "-Make=Brimsel",
                    "-DateTimeOriginal=2020:01:02 03:04:05", os.path.join(folder, "exif.jpg")], check=False)


def short_names():
    sys.path.insert(0, os.path.join(ROOT, "scripts"))
    import format_list
    names = []
    for row in format_list.rows(ROOT):
        if row["name"].upper() not in names:
            names.append(row["name"].upper())
    return names


def preset(folder, fmt):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<Tarvel_script version="1.0" name="fp">\n'
            f'<Output folder="{folder}" format="{fmt}"><Options overwrite="0"/></Output>\n'
            '</Tarvel_script>\n')


def run(brimsel, work, tag, fmt, inputs):
    out = os.path.join(work, "out", tag)
    os.makedirs(out, exist_ok=True)
    script = os.path.join(work, "presets", tag + ".qvb")
    with open(script, "w", encoding="utf-8") as f:
        f.write(preset(out, fmt))
    env = dict(os.environ, HOME=os.path.join(work, "home"), QT_QPA_PLATFORM="offscreen",
               XDG_CONFIG_HOME=os.path.join(work, "home", ".config"),
               XDG_DATA_HOME=os.path.join(work, "home", ".local"))
    p = subprocess.run([brimsel, "-cli", script] + inputs, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=600)
    lines = []
    for dirpath, _, files in os.walk(out):
        for name in sorted(files):
            path = os.path.join(dirpath, name)
            digest = hashlib.md5(open(path, "rb").read()).hexdigest()
            lines.append(f"{tag} {os.path.relpath(path, out)} {digest}")
    if not lines:
        lines.append(f"{tag} - status {p.returncode}")
    return sorted(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("brimsel")
    ap.add_argument("out")
    ap.add_argument("--corpus", action="append", default=[])
    ap.add_argument("--jobs", type=int, default=4)
    a = ap.parse_args()
    brimsel = os.path.abspath(a.brimsel)
    with tempfile.TemporaryDirectory(prefix="fingerprint-") as work:
        for sub in ("in", "out", "presets", "home"):
            os.makedirs(os.path.join(work, sub))
        make_pictures(os.path.join(work, "in"))
        inputs = sorted(os.path.join(work, "in", n) for n, _ in PICTURES)
        jobs = [("w-" + fmt, fmt, inputs) for fmt in short_names()]
        for corpus in a.corpus:
            for dirpath, _, files in os.walk(corpus):
                for name in sorted(files):
                    path = os.path.join(dirpath, name)
                    tag = "c-" + re.sub(r"[^A-Za-z0-9._-]", "_", os.path.relpath(path, os.path.dirname(corpus)))
                    jobs.append((tag, "PNM", [path]))
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            results = list(pool.map(lambda j: run(brimsel, work, *j), jobs))
    with open(a.out, "w", encoding="utf-8") as f:
        for lines in results:
            f.write("\n".join(lines) + "\n")
    print(f"{sum(len(r) for r in results)} lines in {a.out}")


if __name__ == "__main__":
    sys.exit(main())
