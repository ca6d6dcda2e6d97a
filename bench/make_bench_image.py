#!/usr/bin/python3
"""Writes the benchmark's 6000x4000 RGB image as a binary PPM (argument: path)."""
import sys
import numpy as np

w, h = 6000, 4000
y, x = np.mgrid[0:h, 0:w].astype(np.int64)
planes = [((x * 7 + y * 13 + c * 50 + ((x * y) >> 5)) & 255).astype(np.uint8) for c in range(3)]
rgb = np.dstack(planes)
with open(sys.argv[1], "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    f.write(rgb.tobytes())
