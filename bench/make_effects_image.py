#!/usr/bin/python3
"""Writes bench_effects' 4000x3000 RGB picture as a binary PPM (first argument). With a second argument, a step in
pixels, also prints ImageMagick -sparse-color arguments: one point at the middle of every step x step square, in the
colour under it, as our crystallize colours its square grid's cells."""
import sys
import numpy as np

w, h = 4000, 3000
y, x = np.mgrid[0:h, 0:w].astype(np.int64)
rgb = np.dstack([((x * 7 + y * 13 + c * 50 + ((x * y) >> 5)) & 255).astype(np.uint8) for c in range(3)])
with open(sys.argv[1], "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    f.write(rgb.tobytes())
if len(sys.argv) > 2:
    step = int(sys.argv[2])
    points = []
    for py in range(step // 2, h, step):
        for px in range(step // 2, w, step):
            r, g, b = rgb[py, px]
            points.append("%d,%d #%02x%02x%02x" % (px, py, r, g, b))
    print(" ".join(points))
