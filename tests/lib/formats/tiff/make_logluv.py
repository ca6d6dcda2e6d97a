"""Writes a LogLuv TIFF through libtiff's own encoder (ctypes, Debian's
libtiff.so.6): a width x height picture of seeded random XYZ colours, from
linear RGB with Rec. 709 primaries, some deep shadows and some past white.

    make_logluv.py OUT WIDTH HEIGHT 24|32

24 codes SGILog24 (compression 34677), 32 SGILog (34676). The samples are
handed over as 32-bit floats (SAMPLEFORMAT_IEEEFP), which libtiff codes.
"""
import ctypes
import random
import struct
import sys

lib = ctypes.CDLL("libtiff.so.6")
lib.TIFFOpen.restype = ctypes.c_void_p
lib.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
lib.TIFFWriteScanline.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint16]
lib.TIFFClose.argtypes = [ctypes.c_void_p]

out, width, height, kind = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
tif = lib.TIFFOpen(out.encode(), b"w")
if not tif:
    sys.exit("cannot create " + out)
tags = [(256, width), (257, height), (258, 32), (277, 3), (339, 3),  # float samples
        (262, 32845),  # photometric LogLuv
        (259, 34677 if kind == "24" else 34676), (284, 1), (278, height)]
for tag, value in tags:
    if lib.TIFFSetField(ctypes.c_void_p(tif), ctypes.c_uint32(tag), ctypes.c_int(value)) != 1:
        sys.exit("tag %d refused" % tag)
rng = random.Random(7)
for y in range(height):
    row = []
    for x in range(width):
        scale = (0.02, 0.9, 1.6)[(x + y) % 3]
        r, g, b = [rng.random() ** 2 * scale for _ in range(3)]
        row += [0.4124 * r + 0.3576 * g + 0.1805 * b,
                0.2126 * r + 0.7152 * g + 0.0722 * b,
                0.0193 * r + 0.1192 * g + 0.9505 * b]
    data = struct.pack("<%df" % len(row), *row)
    if lib.TIFFWriteScanline(ctypes.c_void_p(tif), data, y, 0) != 1:
        sys.exit("row %d not written" % y)
lib.TIFFClose(ctypes.c_void_p(tif))
