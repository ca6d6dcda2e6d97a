#!/usr/bin/env python3
"""Makes the seed files of the load fuzz targets in this folder.

written/: a small picture from every writer of the library (the test driver
tests/lib/fuzz/make_seeds of a build). The other folders hold files of the
families without writers of their own: built here byte by byte from the
formats' descriptions, or made with netpbm from a small picture.

Usage: make_seeds.py BUILD_DIR   (the files are rewritten in place)
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

here = os.path.dirname(os.path.abspath(__file__))


def put(folder, name, data):
    os.makedirs(os.path.join(here, folder), exist_ok=True)
    with open(os.path.join(here, folder, name), 'wb') as f:
        f.write(data)


def ramp(width, height, channels=1, scale=16):
    return bytes((x * scale + y * 7 + c * 50) & 0xFF for y in range(height) for x in range(width)
                 for c in range(channels))


def netpbm(folder, name, source, *commands):
    """Pipes a PNM picture through netpbm commands into the seed file."""
    data = source
    for command in commands:
        data = subprocess.run(command, input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              check=True).stdout
    put(folder, name, data)


def pgm(width, height):
    return b'P5 %d %d 255\n' % (width, height) + ramp(width, height)


def ppm(width, height):
    return b'P6 %d %d 255\n' % (width, height) + ramp(width, height, 3)


def pbm(width, height):
    rows = b''
    for y in range(height):
        bits = [(x + y) % 3 == 0 for x in range(width)]
        for i in range(0, width, 8):
            byte = 0
            for j, bit in enumerate(bits[i:i + 8]):
                byte |= bit << (7 - j)
            rows += bytes([byte])
    return b'P4 %d %d\n' % (width, height) + rows


# ---- camera: CCD frames, sensor dumps, DC120 and Photo CD

def sbig(compressed):
    w, h = 12, 8
    head = b'ST-7 %s\r\nWidth = %d\r\nHeight = %d\r\nData_max = 4095\r\nSat_level = 4095\r\nEnd\r\n' % (
        b'Compressed Image' if compressed else b'Image', w, h)
    data = head.ljust(2048, b'\0')
    for y in range(h):
        row = [100 + x * 37 + y * 13 for x in range(w)]
        if compressed:
            coded = struct.pack('<H', row[0]) + bytes((row[x] - row[x - 1]) & 0xFF for x in range(1, w))
            data += struct.pack('<H', len(coded)) + coded
        else:
            data += struct.pack('<%dH' % w, *row)
    return data


def camera(jpeg):
    put('camera', 'sbig-st7.stx', sbig(False))
    put('camera', 'sbig-st7-coded.stx', sbig(True))
    # ST-4: 192 x 165 bytes of rows, nothing else.
    put('camera', 'sbig.st4', ramp(192, 165, 1, 1))
    # DC25: "MM", the model code 320 at 550, 256 x 243 sensor bytes from 15680.
    dc25 = bytearray(77888)
    dc25[0:2] = b'MM'
    dc25[550:552] = struct.pack('>H', 320)
    dc25[15680:] = ramp(256, 243, 1, 3)
    put('camera', 'dc25.k25', bytes(dc25))
    # Chinon ES-1000: "COME", 512 x 243 sensor bytes from 640.
    chinon = bytearray(125056)
    chinon[0:4] = b'COME'
    chinon[640:] = ramp(512, 243, 1, 3)
    put('camera', 'chinon.cmt', bytes(chinon))
    # DC120: the camera's name at 470, type 7 at 707, and from 15682 the JPEG
    # after its first 20 bytes, stored with its bytes swapped in pairs.
    body = jpeg[20:]
    if len(body) % 2:
        body += b'\0'
    swapped = b''.join(body[i + 1:i + 2] + body[i:i + 1] for i in range(0, len(body), 2))
    kdc = bytearray(15682)
    name = b'Kodak DC120 ZOOM Digital Camera\0'
    kdc[470:470 + len(name)] = name
    kdc[707] = 7
    put('camera', 'dc120.kdc', bytes(kdc) + swapped)
    # Photo CD: the "PCD_OPA" header, then the 768 x 512 base image from
    # 196608 as pairs of Y rows with their half rows of chroma; the first 8
    # pairs are kept, so the pack reads as cut.
    pcd = bytearray(196608)
    pcd[0:7] = b'PCD_OPA'
    rows = b''
    for k in range(8):
        rows += bytes((x + k * 9) & 0xFF for x in range(768)) * 2 + bytes([156]) * 384 + bytes([137]) * 384
    put('camera', 'photocd-cut.pcd', bytes(pcd) + rows)


# ---- camera raw: a small DNG of a 2 x 2 RGGB sensor

def tiff_entry(tag, kind, count, value):
    return struct.pack('<HHI', tag, kind, count) + value.ljust(4, b'\0')


def dng():
    w, h = 32, 24  # raw decoders take nothing under 22 pixels a side
    cfa = b''.join(struct.pack('<H', 300 + (x * 97 + y * 53) % 3000) for y in range(h) for x in range(w))
    make, model = b'Brimsel\0', b'Test Cam\0'
    unique = b'Brimsel Test Cam\0'
    matrix = struct.pack('<18i', 10, 10, 0, 1, 0, 1, 0, 1, 10, 10, 0, 1, 0, 1, 0, 1, 10, 10)
    neutral = struct.pack('<6I', 1, 1, 1, 1, 1, 1)
    extra = [make, model, unique, matrix, neutral]
    entries = [(254, 4, 1, struct.pack('<I', 0)), (256, 3, 1, struct.pack('<H', w)), (257, 3, 1, struct.pack('<H', h)),
               (258, 3, 1, struct.pack('<H', 16)), (259, 3, 1, struct.pack('<H', 1)),
               (262, 3, 1, struct.pack('<H', 32803)), (271, 2, len(make), None), (272, 2, len(model), None),
               (273, 4, 1, None), (277, 3, 1, struct.pack('<H', 1)), (278, 3, 1, struct.pack('<H', h)),
               (279, 4, 1, struct.pack('<I', len(cfa))), (33421, 3, 2, struct.pack('<HH', 2, 2)),
               (33422, 1, 4, bytes([0, 1, 1, 2])), (50706, 1, 4, bytes([1, 4, 0, 0])),
               (50708, 2, len(unique), None), (50717, 3, 1, struct.pack('<H', 4095)),
               (50721, 10, 9, None), (50728, 5, 3, None), (50778, 3, 1, struct.pack('<H', 21))]
    ifd_size = 2 + 12 * len(entries) + 4
    at = 8 + ifd_size
    blobs = {}
    for blob in extra:
        blobs[id(blob)] = at
        at += len(blob) + len(blob) % 2
    strip = at
    by_tag = {271: make, 272: model, 50708: unique, 50721: matrix, 50728: neutral}
    ifd = struct.pack('<H', len(entries))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = struct.pack('<I', strip)
        elif value is None:
            value = struct.pack('<I', blobs[id(by_tag[tag])])
        ifd += tiff_entry(tag, kind, count, value)
    ifd += struct.pack('<I', 0)
    data = b'II*\0' + struct.pack('<I', 8) + ifd
    for blob in extra:
        data += blob + b'\0' * (len(blob) % 2)
    return data + cfa


# ---- families read only: files built from their descriptions

def qoi():
    w, h = 8, 6
    out = b'qoif' + struct.pack('>IIBB', w, h, 3, 0)
    for y in range(h):
        for x in range(w):
            out += bytes([0xFE, x * 30, y * 40, 128])  # QOI_OP_RGB
    return out + b'\0' * 7 + b'\1'


def tim():
    # PlayStation TIM: 16-bit direct colour, 8 x 4.
    w, h = 8, 4
    pixels = b''.join(struct.pack('<H', (x * 4) | (y * 8) << 5 | (x + y) << 10) for y in range(h) for x in range(w))
    block = struct.pack('<IHHHH', 12 + len(pixels), 0, 0, w, h) + pixels
    return struct.pack('<II', 0x10, 2) + block


def wal():
    # Quake II texture: a 32-byte name, size, four mip offsets, then the mips.
    w, h = 16, 8
    head = b'seed'.ljust(32, b'\0') + struct.pack('<II', w, h)
    offsets, mips, at = [], b'', 100
    for level in range(4):
        mw, mh = max(1, w >> level), max(1, h >> level)
        offsets.append(at)
        mip = ramp(mw, mh, 1, 9)
        mips += mip
        at += len(mip)
    head += struct.pack('<4I', *offsets) + b'\0' * 32 + struct.pack('<III', 0, 0, 0)
    return head.ljust(100, b'\0') + mips


def eps_with_tiff(tiff):
    ps = b'%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 16 12\n0 0 moveto 16 12 lineto stroke\nshowpage\n%%EOF\n'
    head = b'\xC5\xD0\xD3\xC6' + struct.pack('<IIIIIIH', 30, len(ps), 0, 0, 30 + len(ps), len(tiff), 0xFFFF)
    return head + ps + tiff


def quicktime(jpeg):
    description = struct.pack('>I', 86) + b'idsc' + b'\0' * 4 + b'jpeg' + b'\0' * 70
    return description + struct.pack('>I', 8 + len(jpeg)) + b'idat' + jpeg


def vector():
    put('vector', 'lines.svg', b'<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="16" '
        b'height="12"><rect x="2" y="2" width="10" height="6" fill="#c04020"/><circle cx="12" cy="8" r="3"/></svg>\n')


def postscript():
    put('postscript', 'box.eps', b'%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 16 12\n'
        b'0.8 0.2 0.1 setrgbcolor 2 2 10 6 rectfill 0 setgray 0 0 moveto 16 12 lineto stroke\nshowpage\n%%EOF\n')


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = sys.argv[1]
    written = os.path.join(here, 'written')
    shutil.rmtree(written, ignore_errors=True)
    os.makedirs(written)
    subprocess.run([os.path.join(build, 'tests/lib/fuzz/make_seeds'), written], check=True)
    jpeg = open(os.path.join(written, 'seed-jpeg-rgb.jpg'), 'rb').read()
    tiff = open(os.path.join(written, 'seed-tiff-rgb.tif'), 'rb').read()

    camera(jpeg)
    put('camera-raw', 'sensor.dng', dng())
    put('general', 'colours.qoi', qoi())
    put('game', 'direct.tim', tim())
    put('game', 'texture.wal', wal())
    put('embedded', 'tiff-preview.eps', eps_with_tiff(tiff))
    put('embedded', 'picture.qtif', quicktime(jpeg))
    put('embedded', 'jpeg-at-start.pmp', jpeg)
    vector()
    postscript()

    # netpbm's writers for formats of families that have none of their own.
    netpbm('document', 'fax.g3', pbm(64, 16), ['pbmtog3'])
    netpbm('document', 'fax.mrf', pbm(64, 16), ['pbmtomrf'])
    netpbm('workstation', 'sun.ras', ppm(16, 12), ['pnmtorast'])
    netpbm('workstation', 'window.xwd', ppm(16, 12), ['pnmtoxwd'])
    netpbm('workstation', 'utah.rle', ppm(16, 12), ['pnmtorle'])
    netpbm('workstation', 'mgr.mgr', pbm(16, 12), ['pbmtomgr'])
    netpbm('workstation', 'andrew.atk', pbm(16, 12), ['pbmtoatk'])
    netpbm('workstation', 'cmu.cmu', pbm(16, 12), ['pbmtocmuwm'])
    netpbm('homecomputer', 'degas.pi1', ppm(320, 200), ['ppmquant', '16'], ['ppmtopi1'])
    netpbm('homecomputer', 'macpaint.mac', pbm(576, 720), ['pbmtomacp'])
    netpbm('desktop', 'gem.img', pbm(16, 12), ['pbmtogem'])
    netpbm('science', 'frame.fit', pgm(16, 12), ['pamtofits'])
    return 0


if __name__ == '__main__':
    sys.exit(main())
