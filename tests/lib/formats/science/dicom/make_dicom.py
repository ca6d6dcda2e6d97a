#!/usr/bin/python3
"""Writes DICOM test files with pydicom into a folder, each with the 8-bit
picture the reader should give (name.expect: width, height, channels, then
samples), mapped from pixel_array by the reader's rules. A small lossless
JPEG encoder adds the restart-interval cases that dcmtk does not make."""
import sys
import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.sequence import Sequence

out = sys.argv[1]
rng = np.random.default_rng(7)

IMPLICIT = "1.2.840.10008.1.2"
EXPLICIT = "1.2.840.10008.1.2.1"
BIG = "1.2.840.10008.1.2.2"


def base(syntax, rows, cols, spp=1, bits=8, stored=None, signed=0, photometric="MONOCHROME2", frames=None):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "1.2.3.4"
    meta.TransferSyntaxUID = syntax
    ds = FileDataset(None, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian = syntax != BIG
    ds.is_implicit_VR = syntax == IMPLICIT
    ds.PatientName = "Test^Patient"
    ds.Modality = "OT"
    ds.SamplesPerPixel = spp
    ds.PhotometricInterpretation = photometric
    ds.Rows = rows
    ds.Columns = cols
    ds.BitsAllocated = bits
    ds.BitsStored = stored or bits
    ds.HighBit = (stored or bits) - 1
    ds.PixelRepresentation = signed
    if spp == 3:
        ds.PlanarConfiguration = 0
    if frames:
        ds.NumberOfFrames = frames
    return ds


def save(name, ds, pixels, expect):
    if pixels is not None:
        ds.PixelData = pixels.tobytes()
    ds.save_as(f"{out}/{name}.dcm", write_like_original=False)
    if expect is not None:
        e = np.ascontiguousarray(expect, dtype=np.uint8)
        h, w = e.shape[0], e.shape[1]
        c = 1 if e.ndim == 2 else e.shape[2]
        with open(f"{out}/{name}.expect", "wb") as f:
            f.write(np.array([w, h, c], dtype="<i4").tobytes() + e.tobytes())


def stretch(a):
    a = a.astype(np.int64)
    lo, hi = a.min(), a.max()
    return (a - lo) * 255 // (hi - lo) if hi > lo else np.zeros_like(a)


# 16-bit monochrome, 12 bits stored, with window elements that do not apply
a = rng.integers(100, 4000, (9, 11), dtype=np.uint16)
ds = base(EXPLICIT, 9, 11, bits=16, stored=12)
ds.WindowCenter = "40"
ds.WindowWidth = "400"
save("mono16", ds, a, stretch(a))
# signed 16-bit with negative samples
s = rng.integers(-1000, 3000, (8, 7), dtype=np.int16)
save("signed16", base(IMPLICIT, 8, 7, bits=16, signed=1), s, stretch(s))
# 8-bit monochrome, plain and inverted
g = rng.integers(0, 256, (6, 10), dtype=np.uint8)
save("mono8", base(IMPLICIT, 6, 10), g, g)
save("mono1", base(EXPLICIT, 6, 10, photometric="MONOCHROME1"), g, 255 - g)
# RGB 8-bit and windowed 16-bit RGB
rgb = rng.integers(0, 256, (5, 7, 3), dtype=np.uint8)
save("rgb8", base(EXPLICIT, 5, 7, spp=3, photometric="RGB"), rgb, rgb)
w16 = rng.integers(0, 1000, (5, 6, 3), dtype=np.uint16)
ds = base(EXPLICIT, 5, 6, spp=3, bits=16, photometric="RGB")
ds.WindowCenter = "500.7"
ds.WindowWidth = "600"
ds.RescaleIntercept = "-100.5"
c = 500 + 100
lo, hi = c - 300, c + 300
wv = w16.astype(np.int64)
save("rgb16win", ds, w16, np.where(wv < lo, 0, np.where(wv > hi, 255, (wv - lo) * 255 // (hi - lo + 1))))
# three frames; the expected picture is the one of page 2
frames = rng.integers(0, 256, (3, 4, 5), dtype=np.uint8)
save("frames", base(EXPLICIT, 4, 5, frames=3), frames, frames[2])
# palette colour
idx = rng.integers(0, 256, (4, 6), dtype=np.uint8)
ds = base(EXPLICIT, 4, 6, photometric="PALETTE COLOR")
lut = [rng.integers(0, 65536, 256, dtype=np.uint16) for _ in range(3)]
for tag, l in zip(("Red", "Green", "Blue"), lut):
    setattr(ds, f"{tag}PaletteColorLookupTableDescriptor", [256, 0, 16])
    setattr(ds, f"{tag}PaletteColorLookupTableData", l.tobytes())
save("palette", ds, idx, np.stack([(l >> 8).astype(np.uint8)[idx] for l in lut], axis=2))
# an icon sequence with its own rows and pixel data before the image's
ds = base(EXPLICIT, 6, 10)
icon = Dataset()
icon.Rows = 2
icon.Columns = 2
icon.SamplesPerPixel = 1
icon.PhotometricInterpretation = "MONOCHROME2"
icon.BitsAllocated = 8
icon.BitsStored = 8
icon.HighBit = 7
icon.PixelRepresentation = 0
icon.PixelData = bytes([1, 2, 3, 4])
ds.IconImageSequence = Sequence([icon])
save("icon", ds, g, g)
# refused syntaxes
save("bigendian", base(BIG, 2, 2), np.zeros((2, 2), np.uint8), None)
ds = base("1.2.840.10008.1.2.4.90", 2, 2)
ds.PixelData = encapsulate([b"\xff\x4f\xff\x51" + b"\0" * 40])
ds["PixelData"].VR = "OB"
ds["PixelData"].is_undefined_length = True
save("jpeg2000", ds, None, None)


# ---- the writer's own option space: bits, samples, plane layout, sign,
# photometric and syntax, at an odd size; the expected pictures come from
# pydicom's reading of each file, mapped by the reader's rules
def native_rules(path):
    d = pydicom.dcmread(path)
    a = d.pixel_array.astype(np.int64)
    signed = d.PixelRepresentation == 1
    if d.BitsAllocated == 8:
        e = a + 128 if signed else a
    elif d.SamplesPerPixel == 1:
        e = stretch(a)
    else:
        top = (1 << d.BitsStored) - 1
        e = (a + (top + 1) // 2 if signed else a) * 255 // top
    if d.PhotometricInterpretation == "MONOCHROME1":
        e = 255 - e
    return e


def sweep_case(bits, spp, planar, signed, photometric, syntax, stored=None):
    rows, cols = 7, 13
    dtype = {(8, 0): np.uint8, (8, 1): np.int8, (16, 0): np.uint16, (16, 1): np.int16}[(bits, signed)]
    top = 1 << (stored or bits)
    lo, hi = (-top // 2, top // 2) if signed else (0, top)
    shape = (rows, cols) if spp == 1 else (rows, cols, 3)
    a = rng.integers(lo, hi, shape).astype(dtype)
    a.flat[0], a.flat[1] = lo, hi - 1  # both ends of the range
    ds = base(syntax, rows, cols, spp=spp, bits=bits, stored=stored, signed=signed, photometric=photometric)
    if spp == 3:
        ds.PlanarConfiguration = planar
    stored_bytes = a.transpose(2, 0, 1) if spp == 3 and planar else a
    name = "sweep_%d_%s_p%d_%s_%s_%s" % (bits if not stored else stored, photometric.lower(), planar,
                                         "s" if signed else "u", "impl" if syntax == IMPLICIT else "expl",
                                         "%dx%d" % (cols, rows))
    data = np.ascontiguousarray(stored_bytes).tobytes()
    ds.PixelData = data + b"\0" * (len(data) % 2)  # values of even length, as the standard asks
    save(name, ds, None, None)
    e = np.ascontiguousarray(native_rules(f"{out}/{name}.dcm"), dtype=np.uint8)
    with open(f"{out}/{name}.expect", "wb") as f:
        f.write(np.array([cols, rows, spp], dtype="<i4").tobytes() + e.tobytes())


for syntax in (IMPLICIT, EXPLICIT):
    for bits in (8, 16):
        for signed in (0, 1):
            for photometric in ("MONOCHROME1", "MONOCHROME2"):
                sweep_case(bits, 1, 0, signed, photometric, syntax)
            for planar in (0, 1):
                sweep_case(bits, 3, planar, signed, "RGB", syntax)
    sweep_case(16, 1, 0, 1, "MONOCHROME2", syntax, stored=12)
    sweep_case(16, 3, 1, 0, "RGB", syntax, stored=12)


# ---- a lossless JPEG encoder with restart intervals (one component)
def encode_lossless(img, precision, predictor, restart):
    h, w = img.shape
    sizes = 17  # categories 0..16, five-bit codes
    codes = {s: s for s in range(sizes)}
    bits = []

    def put(v, n):
        for i in range(n - 1, -1, -1):
            bits.append((v >> i) & 1)

    out = bytearray(b"\xff\xd8")
    out += b"\xff\xc3" + (11).to_bytes(2, "big") + bytes([precision]) + h.to_bytes(2, "big") + w.to_bytes(2, "big")
    out += bytes([1, 1, 0x11, 0])
    counts = [0] * 16
    counts[4] = sizes
    out += b"\xff\xc4" + (19 + sizes).to_bytes(2, "big") + bytes([0]) + bytes(counts) + bytes(range(sizes))
    if restart:
        out += b"\xff\xdd" + (4).to_bytes(2, "big") + restart.to_bytes(2, "big")
    out += b"\xff\xda" + (8).to_bytes(2, "big") + bytes([1, 1, 0, predictor, 0, 0])
    data = bytearray()

    def flush():
        while len(bits) % 8:
            bits.append(1)
        for i in range(0, len(bits), 8):
            byte = int("".join(map(str, bits[i:i + 8])), 2)
            data.append(byte)
            if byte == 0xFF:
                data.append(0)
        bits.clear()

    v = img.astype(np.int64)
    count, rst, first_row_of_interval = 0, 0, True
    for y in range(h):
        left_only = y == 0
        for x in range(w):
            start = False
            if restart and count == restart:
                flush()
                data += bytes([0xFF, 0xD0 + rst % 8])
                rst += 1
                count = 0
                left_only = True
                start = True
            if (y == 0 and x == 0) or start:
                p = 1 << (precision - 1)
            elif left_only:
                p = v[y, x - 1]
            elif x == 0:
                p = v[y - 1, x]
            else:
                ra, rb, rc = v[y, x - 1], v[y - 1, x], v[y - 1, x - 1]
                p = {1: ra, 2: rb, 3: rc, 4: ra + rb - rc, 5: ra + ((rb - rc) >> 1), 6: rb + ((ra - rc) >> 1),
                     7: (ra + rb) >> 1}[predictor]
            d = int(v[y, x] - p) % 65536
            if d >= 32768:
                d -= 65536
            s = 0 if d == 0 else int(abs(d)).bit_length()
            put(codes[s], 5)
            if s and s < 16:
                put(d if d > 0 else d + (1 << s) - 1, s)
            count += 1
    flush()
    return bytes(out + data + b"\xff\xd9")


for name, bits, pred, rst in (("rst8", 8, 1, 7), ("rst16", 16, 6, 11), ("rst16row", 16, 7, 12)):
    img = rng.integers(0, 1 << (12 if bits == 16 else 8), (6, 12), dtype=np.uint16 if bits == 16 else np.uint8)
    ds = base("1.2.840.10008.1.2.4.70", 6, 12, bits=bits, stored=12 if bits == 16 else 8)
    ds.PixelData = encapsulate([encode_lossless(img, 12 if bits == 16 else 8, pred, rst)])
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    save(name, ds, None, stretch(img) if bits == 16 else img)


# ---- dcmtk's encoders; the expected pictures from pydicom's decoding
def from_pixel_array(path, page=None):
    d = pydicom.dcmread(path)
    a = d.pixel_array
    if page is not None:
        a = a[page]
    if d.BitsAllocated > 8:
        a = stretch(a.astype(np.int64) if d.PixelRepresentation == 0 else a.astype(np.int16).astype(np.int64))
    if d.PhotometricInterpretation.startswith("YBR"):
        from pydicom.pixel_data_handlers.util import convert_color_space
        a = convert_color_space(a, d.PhotometricInterpretation, "RGB")
    if d.PhotometricInterpretation == "MONOCHROME1":
        a = 255 - a
    return a


def dcmtk(tool, options, source, name, lossy=False):
    target = f"{out}/{name}.dcm"
    if subprocess.run([tool, *options, f"{out}/{source}.dcm", target], capture_output=True).returncode:
        return
    try:
        expect = from_pixel_array(target)
    except Exception:  # no decoder for this syntax here: only the source's picture counts
        expect = from_pixel_array(f"{out}/{source}.dcm")
    e = np.ascontiguousarray(expect, dtype=np.uint8)
    c = 1 if e.ndim == 2 else e.shape[2]
    with open(f"{out}/{name}.{'lossy' if lossy else 'expect'}", "wb") as f:
        f.write(np.array([e.shape[1], e.shape[0], c], dtype="<i4").tobytes() + e.tobytes())


import shutil
import subprocess

if shutil.which("dcmcrle"):
    for src in ("mono8", "rgb8", "mono16", "signed16", "mono1"):
        dcmtk("dcmcrle", [], src, f"rle_{src}")
if shutil.which("dcmcjpeg"):
    for src, predictors in (("mono16", range(1, 8)), ("mono8", (1, 4, 7)), ("rgb8", (2, 5, 6))):
        for sv in predictors:
            dcmtk("dcmcjpeg", ["+el", "+sv", str(sv)], src, f"ljpeg_{src}_sv{sv}")
    dcmtk("dcmcjpeg", ["+el", "+pt", "2"], "mono16", "ljpeg_pt2")
    dcmtk("dcmcjpeg", ["+e1"], "rgb8", "ljpeg_sv1_rgb")
    dcmtk("dcmcjpeg", ["+eb"], "rgb8", "baseline_rgb8", lossy=True)
    dcmtk("dcmcjpeg", ["+eb"], "mono8", "baseline_mono8", lossy=True)
