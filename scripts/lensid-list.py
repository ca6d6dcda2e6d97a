#!/usr/bin/python3
"""Writes app/metadata/lensid.txt from exiftool's lens tables (exiftool -listx),
each lens keyed by the identifier text our maker-note decoding builds:

  Canon   "short long type"         (camera settings: short and long focal, lens type)
  Nikon   "min max number apMin apMax" (lens data: focal lengths in mm, lens id
                                     number, the two largest apertures)
  Pentax  "byte0 byte1"             (lens type)
  Sony    "type"                    (lens type)

Usage: scripts/lensid-list.py > app/metadata/lensid.txt   (needs exiftool)"""
import math
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

# Raw Nikon focal bytes whose millimetres are not 5 * 2^(raw/24) rounded.
NIKON_FOCAL = {0: 4.5, 17: 8, 24: 10, 25: 10, 26: 10.5, 28: 11, 31: 12, 36: 14, 39: 15, 41: 16, 43: 17, 45: 18,
               47: 19, 48: 20, 49: 20, 55: 24, 60: 28, 61: 28, 62: 30, 63: 30, 68: 35, 69: 35, 72: 40, 73: 40,
               76: 45, 80: 50, 83: 55, 84: 55, 85: 58, 86: 60, 92: 70, 94: 75, 96: 80, 97: 80, 98: 85, 100: 90,
               101: 90, 104: 100, 106: 105, 110: 120, 111: 120, 112: 125, 114: 135, 115: 135, 118: 150, 123: 170,
               124: 180, 125: 180, 127: 200, 128: 200, 129: 210, 130: 210, 134: 240, 141: 290, 142: 300, 152: 400,
               160: 500, 166: 600, 176: 800}


def values(root, table, name):
    for tb in root.iter('table'):
        if tb.get('name') != table:
            continue
        for tag in tb.iter('tag'):
            v = tag.find('values')
            if tag.get('name') == name and v is not None:
                out = []
                for key in v.iter('key'):
                    text = [x.text for x in key.iter('val') if x.get('lang') in (None, 'en')]
                    if text and text[0]:
                        out.append((key.get('id'), text[0].strip()))
                return out
    sys.exit('exiftool has no table %s %s' % (table, name))


def nikon_focal(raw):
    return NIKON_FOCAL.get(raw, math.floor(5 * 2 ** (raw / 24) + 0.5))


def nikon_aperture(raw):
    return math.floor(2 ** (raw / 24) * 10 + 0.5) / 10


def focal_range(name):
    m = re.search(r'(\d+(?:\.\d+)?)(?:-(\d+(?:\.\d+)?))?mm', name)
    if not m:
        return None
    short = float(m.group(1))
    return short, float(m.group(2)) if m.group(2) else short


def number(v):
    return '%d' % v if v == int(v) else '%.1f' % v


def clean(name):
    # ';' separates the list's fields and '#' starts a comment there.
    return name.replace(';', ',').replace('#', 'No.')


def main():
    xml = subprocess.run(['exiftool', '-listx', '-lang', 'en'], check=True, capture_output=True).stdout
    root = ET.fromstring(xml)
    lines = []
    seen = set()

    def add(ident, maker, name):
        if (maker, ident) in seen:
            return
        seen.add((maker, ident))
        lines.append('%s;%s;%s' % (ident, maker, clean(name)))

    # Canon: a type shared by several lenses lists them as "A or B" with
    # alternatives "N.1", "N.2"; the focal lengths in the identifier tell
    # them apart.
    canon = {}
    for key, name in values(root, 'Canon::CameraSettings', 'LensType'):
        base = key.split('.')[0]
        if not base.isdigit() or int(base) <= 0:
            continue
        canon.setdefault(int(base), []).append(name.split(' or ')[0] if '.' not in key else name)
    for ident in sorted(canon):
        for name in canon[ident]:
            focal = focal_range(name)
            if focal and ' + ' not in name:
                add('%s %s %d' % (number(focal[0]), number(focal[1]), ident), 'Canon', name)

    # Nikon: the composite id's eight bytes are lens id number, f-stops,
    # minimum and maximum focal, the two apertures, MCU version, lens type.
    for key, name in sorted(values(root, 'Composite', 'LensID'), key=lambda kv: kv[0]):
        parts = key.split()
        if len(parts) != 8 or not all(re.fullmatch('[0-9A-Fa-f]{2}', p) for p in parts):
            continue
        b = [int(p, 16) for p in parts]
        lo, hi = nikon_focal(b[2]), nikon_focal(b[3])
        if lo == int(lo) and hi == int(hi):
            ident = '%d %d %d %.1f %.1f' % (lo, hi, b[0], nikon_aperture(b[4]), nikon_aperture(b[5]))
        else:
            ident = '%.1f %.1f %d %.1f %.1f' % (lo, hi, b[0], nikon_aperture(b[4]), nikon_aperture(b[5]))
        add(ident, 'Nikon', name)

    for key, name in values(root, 'Pentax::LensRec', 'LensType'):
        parts = key.split()
        if len(parts) == 2 and all(p.isdigit() for p in parts):
            add(key, 'Pentax', name)

    for key, name in sorted(values(root, 'Sony::Main', 'LensType'), key=lambda kv: float(kv[0])):
        if key.isdigit():
            add(key, 'Sony', name)

    print('# Lens list: identifier;maker;lens name[;number]')
    print('# The identifier is the maker-note lens id as the Exif module builds it; the names are')
    print("# exiftool's LensID texts (scripts/lensid-list.py writes this file).")
    for line in lines:
        print(line)


main()
