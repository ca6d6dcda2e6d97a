#!/bin/sh
# Writes the inputs of bench_tiff into $1 (default /tmp/brimsel-bench-tiff):
# a 50-megapixel RGB LZW TIFF, a 300-page Group 4 fax and, for the writing
# benchmarks, a grainy 24-megapixel picture stored uncompressed.
set -e
dir=${1:-/tmp/brimsel-bench-tiff}
mkdir -p "$dir"
cd "$dir"
/usr/bin/python3 - <<'PY'
import numpy as np
w, h = 8660, 5774  # 50 megapixels
y, x = np.mgrid[0:h, 0:w]
img = np.empty((h, w, 3), np.uint8)
img[..., 0] = (x * 255 // (w - 1)).astype(np.uint8)
img[..., 1] = (y * 255 // (h - 1)).astype(np.uint8)
img[..., 2] = np.where(((x // 64) + (y // 64)) % 2 == 1, 200, 40).astype(np.uint8)
rng = np.random.default_rng(1)
img[rng.random((h, w)) < 0.02] = 255
with open("big.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    f.write(img.tobytes())
pw, ph = 6000, 4000  # smooth shapes with grain, as photos compress
py, px = np.mgrid[0:ph, 0:pw].astype(np.float32)
photo = np.empty((ph, pw, 3), np.float32)
photo[..., 0] = 128 + 90 * np.sin(px / 700.0) * np.cos(py / 500.0)
photo[..., 1] = 128 + 80 * np.sin((px + py) / 900.0)
photo[..., 2] = 100 + 70 * np.cos(px / 300.0 - py / 800.0)
photo += rng.normal(0, 4, photo.shape).astype(np.float32)
with open("photo.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (pw, ph))
    f.write(np.clip(photo, 0, 255).astype(np.uint8).tobytes())
del py, px, photo
fw, fh = 1728, 2200  # one fine-mode A4 fax page
yy, xx = np.mgrid[0:fh, 0:fw]
text = (((xx // 3) % 11 < 2) & ((yy // 40) % 3 == 0)) | ((yy % 97 < 2) & (xx > 200) & (xx < 1500))
text |= rng.random((fh, fw)) < 0.003
bits = np.packbits(text.astype(np.uint8), axis=1)
with open("page.pbm", "wb") as f:
    f.write(b"P4\n%d %d\n" % (fw, fh))
    f.write(bits.tobytes())
PY
convert big.ppm -compress none big_raw.tif
tiffcp -c lzw -r 64 big_raw.tif big_lzw.tif
convert photo.ppm -compress none photo_raw.tif
convert page.pbm -compress none page.tif
tiffcp -c g4 page.tif page_g4.tif
set --
i=0
while [ $i -lt 300 ]; do set -- "$@" page_g4.tif; i=$((i + 1)); done
tiffcp -c g4 "$@" fax300.tif
rm -f big.ppm big_raw.tif photo.ppm page.pbm page.tif
ls -l big_lzw.tif fax300.tif photo_raw.tif
