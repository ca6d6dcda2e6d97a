#!/usr/bin/python3
"""Writes TIFF variants over the option space of tifffile, tiffcp, tiffcrop
and ImageMagick (and subsampled YCbCr, which none of them writes
uncompressed, by hand) into a folder, each with the 8-bit picture our reader
must give, made from the writer's own decode (tifffile's samples, tiff2rgba
or ImageMagick where tifffile leaves colour as stored), and a manifest the
reader test walks. A part whose tool is missing is left out.

Usage: make_variants.py FOLDER

Each manifest line: name|file|width|height|form|min_db|refusal
  form   rgba: NAME.want holds width x height RGBA bytes (alpha 255 where the
         file has none); cmyk: CMYK bytes of a load that keeps CMYK
  min_db 0: every sample exact; else the least PSNR over the samples compared
  refusal: empty, or words the reader's message must hold when it refuses
The picture wanted follows the reader's tone rules: integers of up to 16 bits
scale their type's range (signed ones move up by half of it), wider integers
are levelled from the smallest to the largest colour sample present, floats
show 0 to 1, and uncompressed single-sample 16-bit grey is levelled as well.
"""
import os
import struct
import subprocess
import sys
import zlib

import numpy
import tifffile

W, H = 37, 23
OUT = sys.argv[1]
manifest = []


def rng(seed):
    return numpy.random.RandomState(seed)


def picture(dtype, samples, seed, extra_full=0):
    """A smooth picture with noise and both ends of a sub-range of dtype."""
    r = rng(seed)
    y, x = numpy.mgrid[0:H, 0:W]
    base = numpy.stack([(x * (s + 1) * 7 + y * (5 - s) * 3) % 97 / 96.0 for s in range(samples)], -1)
    base = numpy.clip(base + r.uniform(-0.05, 0.05, base.shape), 0, 1)
    base[0, 0, :] = 0
    base[-1, -1, :] = 1
    dt = numpy.dtype(dtype)
    if dt.kind == 'b':
        return base > 0.5
    if dt.kind == 'f':
        return (base * 1.4 - 0.2).astype(dt)  # some samples below 0 and above 1
    info = numpy.iinfo(dt)
    if dt.itemsize >= 4:
        # Wide integers rarely fill their type: a part of it.
        lo, hi = (-5000, 70000) if dt.kind == 'i' else (1000, 70000)
        if dt.itemsize == 8:
            lo, hi = (-(1 << 40), 1 << 41) if dt.kind == 'i' else (1 << 20, 1 << 45)
    else:
        lo, hi = info.min, info.max
    a = (lo + base * (float(hi) - float(lo))).round()
    a = numpy.clip(a, info.min, info.max).astype(dt)
    for c in range(samples - extra_full, samples):
        # Alpha and other extra samples over the full range, in exact integers.
        span = int(info.max) - int(info.min)
        full = [int(info.min) + int(t * (1 << 20)) * span // (1 << 20) for t in base[..., c].ravel()]
        a[..., c] = numpy.array(full, dtype=object).reshape(base.shape[:2]).astype(dt)
    return a


def to8(v, kind, bits, levelled, lo=None, hi=None):
    """Samples of one kind to the reader's 8-bit tones."""
    v = v.astype(numpy.float64) if kind == 'f' else v
    if kind == 'b':
        return numpy.where(v, 255, 0).astype(numpy.uint8)
    if kind == 'f':
        t = numpy.nan_to_num(v, nan=0.0)
        return numpy.where(t <= 0, 0, numpy.where(t >= 1, 255, numpy.floor(t * 255 + 0.5))).astype(numpy.uint8)
    v = v.astype(object) if bits == 64 else v.astype(numpy.int64)
    if levelled:
        span = float(hi - lo)
        if span <= 0:
            return top_byte(v, kind, bits)
        t = numpy.array([float(s - lo) * 255.0 / span for s in numpy.ravel(v)]).reshape(numpy.shape(v))
        return numpy.clip(numpy.floor(t), 0, 255).astype(numpy.uint8)
    return top_byte(v, kind, bits)


def top_byte(v, kind, bits):
    if kind == 'i':
        v = v + (1 << (bits - 1))
    if bits == 8:
        return numpy.asarray(v).astype(numpy.uint8)
    if bits == 16:
        return ((numpy.asarray(v).astype(numpy.int64) + 128) // 257).astype(numpy.uint8)
    return (numpy.asarray(v, dtype=object) >> (bits - 8)).astype(numpy.uint8)


def unpremultiply(c, a):
    c = c.astype(numpy.int64)
    a = a.astype(numpy.int64)
    u = numpy.where(a == 0, c, (c * 255 + a // 2) // numpy.maximum(a, 1))
    return numpy.where((a == 0) | (a >= 255), c, numpy.minimum(u, 255)).astype(numpy.uint8)


def tag(page, name, default=None):
    t = page.tags.get(name)
    return default if t is None else t.value


def wanted(path, values):
    """The reader's picture of the file at path holding `values` (h, w, s) as
    tifffile decodes them: RGBA bytes, or CMYK bytes for separated files."""
    page = tifffile.TiffFile(path).pages[0]
    photometric = int(page.photometric)
    compression = int(page.compression)
    extras = list(numpy.atleast_1d(tag(page, 'ExtraSamples', [])))
    h, w, samples = values.shape
    kind = values.dtype.kind
    bits = values.dtype.itemsize * 8 if kind != 'b' else 1
    colour = samples - len(extras)
    wide = kind in 'iu' and bits >= 32
    grey16 = (kind == 'u' and bits == 16 and samples == 1 and compression == 1 and not page.is_tiled and
              photometric == 1)
    levelled = wide or grey16
    lo = hi = None
    if levelled:
        lo = int(values[..., :colour].min())
        hi = int(values[..., :colour].max())
    chans = [to8(values[..., c], kind, bits, levelled and c < colour, lo, hi) for c in range(samples)]
    if photometric == 5:
        return numpy.stack(chans[:4], -1), 'cmyk'
    if photometric == 3:
        cmap = numpy.asarray(page.colormap, dtype=numpy.int64)
        small = cmap.max() <= 255
        if bits == 16:
            pal = cmap if small else (cmap + 128) // 257
        else:
            pal = cmap if small else cmap >> 8
        idx = values[..., 0].astype(numpy.int64)
        rgb = numpy.stack([pal[c][idx] for c in range(3)], -1).astype(numpy.uint8)
        alpha = numpy.full((h, w), 255, numpy.uint8)
    elif photometric in (0, 1):
        g = chans[0] if photometric == 1 else 255 - chans[0]
        rgb = numpy.stack([g, g, g], -1)
        alpha = chans[1] if extras and extras[0] in (1, 2) else numpy.full((h, w), 255, numpy.uint8)
        if extras and extras[0] == 1:
            rgb = numpy.stack([unpremultiply(g, alpha)] * 3, -1)
    else:
        rgb = numpy.stack(chans[:3], -1)
        alpha = chans[3] if extras and extras[0] in (1, 2) else numpy.full((h, w), 255, numpy.uint8)
        if extras and extras[0] == 1:
            rgb = numpy.stack([unpremultiply(rgb[..., c], alpha) for c in range(3)], -1)
    return numpy.dstack([rgb, alpha]).astype(numpy.uint8), 'rgba'


def add(name, path, want, form, min_db=0, refusal=''):
    h, w = (H, W) if want is None else want.shape[:2]
    if want is not None:
        with open(os.path.join(OUT, name + '.want'), 'wb') as f:
            f.write(numpy.ascontiguousarray(want).tobytes())
    manifest.append('|'.join([name, os.path.basename(path), str(w), str(h), form, str(min_db), refusal]))


def run(args):
    """Runs a tool; False when it fails or is not installed (its part is left out)."""
    try:
        return subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def deep(values):
    """Whether 8-bit tones are a reduction of the samples (PSNR, not exact)."""
    return values.dtype.kind == 'f' or values.dtype.itemsize > 1


# ---- tifffile: sample formats, photometrics, extra samples, planes, byte
# orders, its codecs with and without the predictor, strips and tiles.

DTYPES = ['bool', 'uint8', 'int8', 'uint16', 'int16', 'uint32', 'int32', 'uint64', 'int64', 'float16', 'float32',
          'float64']
# (photometric, colour samples, extra samples)
KINDS = [('minisblack', 1, []), ('miniswhite', 1, []), ('minisblack', 1, ['unassalpha']),
         ('minisblack', 1, ['assocalpha']), ('minisblack', 1, ['unspecified']), ('miniswhite', 1, ['unassalpha']),
         ('minisblack', 1, ['unassalpha', 'unspecified']), ('rgb', 3, []), ('rgb', 3, ['unassalpha']),
         ('rgb', 3, ['assocalpha']), ('rgb', 3, ['unspecified']), ('rgb', 3, ['unassalpha', 'unspecified']),
         ('separated', 4, []), ('separated', 4, ['unassalpha']), ('palette', 1, [])]
# Layouts are dealt round so every one meets every kind and type.
LAYOUTS = [('contig', '<', None, False, None), ('separate', '>', 'zlib', True, None),
           ('contig', '>', 'lzma', False, (16, 16)), ('separate', '<', None, False, (16, 16)),
           ('contig', '<', 'zlib', True, (16, 16)), ('contig', '>', None, False, None),
           ('separate', '<', 'lzma', True, None)]

n = 0
for dtype in DTYPES:
    for photometric, colour, extras in KINDS:
        dt = numpy.dtype(dtype)
        if dtype == 'bool' and (photometric not in ('minisblack', 'miniswhite') or extras):
            continue
        if photometric == 'palette' and dtype not in ('uint8', 'uint16'):
            continue
        if extras and dt.kind == 'f' and 'assocalpha' in extras:
            continue  # premultiplied floats: no fixed scale to divide by
        samples = colour + len(extras)
        for k in range(2):
            planar, order, compression, predictor, tile = LAYOUTS[(n + 3 * k) % len(LAYOUTS)]
            n += 1
            if samples == 1:
                planar = 'contig'
            if predictor and (dt.kind == 'f' or dt.kind == 'b'):
                predictor = False
            if dtype == 'bool':
                tile = None
            values = picture(dtype, samples, n, len(extras))
            if photometric == 'palette':
                values = values.astype(dt)
            kw = dict(photometric=photometric, planarconfig=planar, byteorder=order, compression=compression,
                      predictor=predictor or None, tile=tile)
            # Strips of a few rows, and a BigTIFF now and then.
            if not tile and n % 3 == 0:
                kw['rowsperstrip'] = 5
            if n % 5 == 0:
                kw['bigtiff'] = True
            if extras:
                kw['extrasamples'] = extras
            if photometric == 'palette':
                count = 256 if dtype == 'uint8' else 65536
                r = rng(n)
                kw['colormap'] = (r.randint(0, 256, (3, count)) * 257).astype(numpy.uint16)
            data = values if samples > 1 else values[..., 0]
            if planar == 'separate':
                data = numpy.moveaxis(values, -1, 0)
            name = 'tf-%s-%s%s-%s-%s%s%s%s%s%s' % (
                dtype, photometric, ''.join('+' + e for e in extras), planar, order,
                '-' + compression if compression else '', '-pred' if predictor else '', '-tiled' if tile else '',
                '-rows5' if 'rowsperstrip' in kw else '', '-big' if 'bigtiff' in kw else '')
            name = name.replace('<', 'le').replace('>', 'be')
            path = os.path.join(OUT, name + '.tif')
            try:
                tifffile.imwrite(path, data, **kw)
                back = tifffile.imread(path)
            except (ValueError, NotImplementedError, TypeError):
                continue
            back = back.reshape(values.shape) if planar == 'contig' else numpy.moveaxis(back, 0, -1)
            want, form = wanted(path, back)
            add(name, path, want, form, 40 if deep(back) else 0)


# ---- tiffcp: its codecs, predictors, tiles, byte orders and fill order over
# uncompressed files tifffile wrote; the pictures stay those of the originals.

RECODES = [['-c', 'lzw'], ['-c', 'lzw:2'], ['-c', 'zip:2'], ['-c', 'packbits'], ['-c', 'zstd'], ['-c', 'lzma:2'],
           ['-t', '-w', '16', '-l', '16', '-c', 'lzw:2'], ['-B'], ['-B', '-c', 'lzw:2'], ['-r', '5', '-c', 'zip'],
           ['-f', 'lsb2msb'], ['-p', 'separate', '-c', 'lzw:2'], ['-p', 'contig', '-c', 'packbits'], ['-c', 'zip:3'],
           ['-t', '-w', '32', '-l', '16', '-c', 'packbits'], ['-8', '-c', 'zstd']]
BASES = [('uint8', 'rgb', 3, []), ('uint8', 'minisblack', 1, []), ('uint8', 'palette', 1, []),
         ('uint16', 'rgb', 3, ['unassalpha']), ('uint16', 'minisblack', 1, []), ('int16', 'minisblack', 1, []),
         ('uint32', 'minisblack', 1, []), ('int32', 'rgb', 3, []),
         ('float32', 'minisblack', 1, []), ('float32', 'rgb', 3, []), ('uint8', 'separated', 4, []),
         ('uint8', 'minisblack', 1, ['assocalpha']), ('bool', 'miniswhite', 1, []), ('float64', 'rgb', 3, []),
         ('int64', 'minisblack', 1, []), ('float16', 'minisblack', 1, [])]
for b, (dtype, photometric, colour, extras) in enumerate(BASES):
    samples = colour + len(extras)
    values = picture(dtype, samples, 100 + b, len(extras))
    base = os.path.join(OUT, 'base-%s-%s%s.tif' % (dtype, photometric, ''.join('+' + e for e in extras)))
    kw = dict(photometric=photometric, extrasamples=extras or None)
    if photometric == 'palette':
        kw['colormap'] = (rng(b).randint(0, 256, (3, 256)) * 257).astype(numpy.uint16)
    tifffile.imwrite(base, values if samples > 1 else values[..., 0], **kw)
    back = tifffile.imread(base).reshape(values.shape)
    for options in RECODES:
        if options == ['-c', 'zip:3'] and dtype not in ('float32', 'float64', 'float16'):
            continue  # the floating-point predictor
        name = 'cp-%s-%s%s%s' % (dtype, photometric, ''.join('+' + e for e in extras), ''.join(options))
        path = os.path.join(OUT, name.replace(':', '_') + '.tif')
        if not run(['tiffcp'] + options + [base, path]):
            continue
        want, form = wanted(path, back)
        add(name, path, want, form, 40 if deep(back) else 0)
    if dtype == 'bool':
        for codec in ['g3', 'g3:2d', 'g4']:
            for fill in [[], ['-f', 'lsb2msb'], ['-r', '5'], ['-t', '-w', '16', '-l', '16']]:
                name = 'cp-bool-%s-%s%s' % (photometric, codec, ''.join(fill))
                path = os.path.join(OUT, name.replace(':', '_') + '.tif')
                if run(['tiffcp', '-c', codec] + fill + [base, path]):
                    want, form = wanted(path, back)
                    add(name, path, want, form)

# ---- tiffcrop: its turns, mirrors and codecs over the same files; the
# picture is the original's, turned and mirrored the same way.

for dtype, photometric, extras in [('uint8', 'rgb', []), ('uint16', 'minisblack', []), ('bool', 'miniswhite', []),
                                   ('uint8', 'minisblack', ['assocalpha'])]:
    base = os.path.join(OUT, 'base-%s-%s%s.tif' % (dtype, photometric, ''.join('+' + e for e in extras)))
    page = tifffile.TiffFile(base).pages[0]
    values = page.asarray().reshape(H, W, -1)
    for options, turn in [(['-R', '90'], lambda a: numpy.rot90(a, -1)), (['-F', 'horiz'], lambda a: a[:, ::-1]),
                          (['-R', '270', '-c', 'lzw'], lambda a: numpy.rot90(a, 1)),
                          (['-F', 'vert', '-c', 'zip'], lambda a: a[::-1])]:
        name = 'crop-%s-%s%s%s' % (dtype, photometric, ''.join('+' + e for e in extras), ''.join(options))
        path = os.path.join(OUT, name + '.tif')
        if not run(['tiffcrop'] + options + [base, path]):
            continue
        want, form = wanted(path, numpy.ascontiguousarray(turn(values)))
        add(name, path, want, form, 40 if deep(values) else 0)

# ---- JPEG strips and tiles: tiff2rgba's decode of the same file, through
# the same libjpeg.


def tiff2rgba(path):
    ref = path + '.ref.tif'
    if not run(['tiff2rgba', '-c', 'none', path, ref]):
        return None
    a = tifffile.imread(ref)
    return a.reshape(H, W, -1)


def magick(path):
    raw = path + '.raw'
    if not run(['convert', path, '-depth', '8', 'RGBA:' + raw]):
        return None
    a = numpy.fromfile(raw, numpy.uint8)
    return a.reshape(H, W, 4) if a.size == W * H * 4 else None


for j, (src, options) in enumerate([('base-uint8-rgb.tif', ['-c', 'jpeg:90']),
                                     ('base-uint8-rgb.tif', ['-c', 'jpeg:r:90']),
                                     ('base-uint8-rgb.tif', ['-t', '-w', '16', '-l', '16', '-c', 'jpeg:90']),
                                     ('base-uint8-rgb.tif', ['-r', '16', '-c', 'jpeg:90']),
                                     ('base-uint8-minisblack.tif', ['-c', 'jpeg:90']),
                                     ('base-uint8-minisblack.tif', ['-r', '8', '-c', 'jpeg:90'])]):
    name = 'cp-jpeg-%d%s' % (j, ''.join(options))
    path = os.path.join(OUT, name.replace(':', '_') + '.tif')
    if not run(['tiffcp'] + options + [os.path.join(OUT, src), path]):
        continue
    ref = tiff2rgba(path)
    if ref is None:
        continue
    add(name, path, ref[..., :4] if ref.shape[2] == 4 else numpy.dstack([ref, numpy.full((H, W), 255)]), 'rgba',
        40)

# ---- YCbCr and CIELab by tifffile, whose samples it leaves as stored:
# tiff2rgba's colours for YCbCr, ImageMagick's for CIELab (libtiff's own
# L*a*b* conversion is a rough one); ICC L*a*b* is refused by name.

for k, (photometric, options) in enumerate([
        ('ycbcr', {}), ('ycbcr', dict(compression='zlib', predictor=True)), ('ycbcr', dict(tile=(16, 16))),
        ('ycbcr', dict(byteorder='>', compression='lzma')), ('ycbcr', dict(planarconfig='separate')),
        ('cielab', {}), ('cielab', dict(compression='zlib', predictor=True, byteorder='>')),
        ('cielab', dict(dtype='uint16')), ('icclab', {})]):
    dtype = options.pop('dtype', 'uint8')
    values = picture(dtype, 3, 300 + k)
    if photometric != 'ycbcr':
        # Colours inside the gamut: a and b signed, within an eighth of their range.
        info = numpy.iinfo(dtype)
        ab = (numpy.clip(picture("float64", 3, 400 + k), 0, 1) - 0.5) * (info.max + 1) * 0.25
        values[..., 1:] = ab[..., 1:].round().astype('int%d' % (8 * numpy.dtype(dtype).itemsize)).view(dtype)
    data = numpy.moveaxis(values, -1, 0) if options.get('planarconfig') == 'separate' else values
    name = 'tf-%s-%s-%d' % (dtype, photometric, k)
    path = os.path.join(OUT, name + '.tif')
    tifffile.imwrite(path, data, photometric=photometric, **options)
    if photometric == 'icclab':
        add(name, path, None, 'rgba', 0, 'ICC L*a*b*')
        continue
    if options.get('planarconfig') == 'separate':
        add(name, path, None, 'rgba', 0, 'YCbCr in separate planes')
        continue
    ref = tiff2rgba(path) if photometric == 'ycbcr' else magick(path)
    if ref is not None:
        add(name, path, ref, 'rgba', 40 if photometric == 'ycbcr' else 35)

# ---- Subsampled YCbCr, which no tool here writes uncompressed: blocks of
# h x v luma samples and their two chroma samples, written by hand from an
# RGB picture as TIFF 6.0 codes them; tiff2rgba's colours.


def ycbcr_file(path, h, v, deflate, rows_per_strip):
    rgb = picture('uint8', 3, 500 + h * 4 + v).astype(numpy.float64)
    pw, ph = -(-W // h) * h, -(-H // v) * v
    rgb = numpy.pad(rgb, ((0, ph - H), (0, pw - W), (0, 0)), mode='edge')
    y = 0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]
    cb = (rgb[..., 2] - y) / 1.772 + 128
    cr = (rgb[..., 0] - y) / 1.402 + 128
    strips = []
    for top in range(0, ph, rows_per_strip):
        out = bytearray()
        for by in range(top, min(top + rows_per_strip, ph), v):
            for bx in range(0, pw, h):
                out += bytes(numpy.clip(y[by:by + v, bx:bx + h].round(), 0, 255).astype(numpy.uint8).ravel())
                out += bytes([int(numpy.clip(round(cb[by:by + v, bx:bx + h].mean()), 0, 255)),
                              int(numpy.clip(round(cr[by:by + v, bx:bx + h].mean()), 0, 255))])
        strips.append(zlib.compress(bytes(out)) if deflate else bytes(out))
    n = len(strips)
    entries = [(256, 4, 1, W), (257, 4, 1, H), (258, 3, 3, None), (259, 3, 1, 8 if deflate else 1), (262, 3, 1, 6),
               (273, 4, n, None), (277, 3, 1, 3), (278, 4, 1, rows_per_strip), (279, 4, n, None), (284, 3, 1, 1),
               (530, 3, 2, h | v << 16)]
    ifd = 8
    data_at = ifd + 2 + 12 * len(entries) + 4
    bits_at = data_at
    offsets_at = bits_at + 6
    counts_at = offsets_at + 4 * n
    strip_at = counts_at + 4 * n
    offsets = []
    for st in strips:
        offsets.append(strip_at)
        strip_at += len(st)
    f = bytearray(b'II*\0' + struct.pack('<I', ifd) + struct.pack('<H', len(entries)))
    for tag_, type_, count, value in entries:
        if tag_ == 258:
            value = bits_at
        elif tag_ == 273:
            value = offsets[0] if n == 1 else offsets_at
        elif tag_ == 279:
            value = len(strips[0]) if n == 1 else counts_at
        f += struct.pack('<HHII', tag_, type_, count, value)
    f += struct.pack('<I', 0) + struct.pack('<3H', 8, 8, 8)
    f += struct.pack('<%dI' % n, *offsets) + struct.pack('<%dI' % n, *[len(st) for st in strips])
    for st in strips:
        f += st
    with open(path, 'wb') as out:
        out.write(f)


for h, v in [(1, 1), (2, 1), (2, 2), (4, 1), (4, 2), (1, 2), (4, 4)]:
    for deflate in (False, True):
        name = 'py-ycbcr-%dx%d%s' % (h, v, '-zip' if deflate else '')
        path = os.path.join(OUT, name + '.tif')
        ycbcr_file(path, h, v, deflate, 8 if v <= 2 else 12)
        ref = tiff2rgba(path)
        if ref is not None:
            add(name, path, ref, 'rgba', 40)

# ---- ImageMagick: depths of 1, 2 and 4 bits, palettes, CIELab, YCbCr; the
# picture it reads back from its own file.

src = os.path.join(OUT, 'im-src.png')
run(['convert', '-size', '%dx%d' % (W, H), 'gradient:red-blue', '(', '-size', '%dx%d' % (W, H),
     'gradient:yellow-black', '-rotate', '90', '-resize', '%dx%d!' % (W, H), ')', '-compose', 'multiply',
     '-composite', '(', '+clone', '-fx', 'i/w', ')', '-alpha', 'off', '-compose', 'copyopacity', '-composite',
     src])
IM = []
for depth in ['1', '2', '4', '8']:
    for interlace in ['none', 'plane']:
        IM.append(('rgb%s-%s' % (depth, interlace), ['-alpha', 'off', '-depth', depth, '-interlace', interlace]))
        IM.append(('rgba%s-%s' % (depth, interlace), ['-depth', depth, '-interlace', interlace]))
        IM.append(('cmyk%s-%s' % (depth, interlace),
                   ['-alpha', 'off', '-colorspace', 'CMYK', '-depth', depth, '-interlace', interlace]))
    IM.append(('grey%s' % depth, ['-alpha', 'off', '-colorspace', 'gray', '-depth', depth]))
    IM.append(('greya%s' % depth, ['-colorspace', 'gray', '-depth', depth]))
    IM.append(('white%s' % depth, ['-alpha', 'off', '-colorspace', 'gray', '-depth', depth, '-define',
                                   'tiff:photometric=min-is-white']))
for colours in ['2', '4', '16', '256']:
    IM.append(('palette%s' % colours, ['-alpha', 'off', '-colors', colours, '-type', 'palette']))
IM.append(('lab8', ['-alpha', 'off', '-colorspace', 'Lab', '-depth', '8']))
IM.append(('lab16', ['-alpha', 'off', '-colorspace', 'Lab', '-depth', '16']))
IM.append(('ycbcr-jpeg', ['-alpha', 'off', '-compress', 'jpeg', '-quality', '92', '-sampling-factor', '2x2']))
IM.append(('half', ['-alpha', 'off', '-depth', '16', '-define', 'quantum:format=floating-point']))
IM.append(('float32', ['-depth', '32', '-define', 'quantum:format=floating-point']))
IM.append(('rgb16-lzw-pred', ['-alpha', 'off', '-depth', '16', '-compress', 'lzw', '-define', 'tiff:predictor=2']))
for name, options in IM:
    path = os.path.join(OUT, 'im-%s.tif' % name)
    if not run(['convert', src] + options + [path]):
        continue
    page = tifffile.TiffFile(path).pages[0]
    photometric = int(page.photometric)
    # tifffile's samples where it decodes them (ImageMagick writes 1-bit grey
    # with alpha white-is-one and reads it back so); ImageMagick's own
    # picture for the depths and colour models tifffile leaves undecoded.
    try:
        if photometric not in (0, 1, 2, 3, 5):
            raise ValueError('colour model')
        values = page.asarray()
        if int(page.planarconfig) == 2 and values.ndim == 3:
            values = numpy.moveaxis(values, 0, -1)
        values = values.reshape(H, W, -1)
        want, form = wanted(path, values)
        add('im-' + name, path, want, form, 40 if deep(values) else 0)
        continue
    except (ValueError, NotImplementedError):
        pass
    cmyk = photometric == 5
    raw = path + '.raw'
    if not run(['convert', path, '-depth', '8', ('CMYK:' if cmyk else 'RGBA:') + raw]):
        continue
    want = numpy.fromfile(raw, numpy.uint8)
    if want.size != W * H * 4:
        continue
    want = want.reshape(H, W, 4)
    # Its colour maps and deep samples come to 8 bits by rounding, where we
    # take the high byte of a colour map: 1 apart at most.
    rounded = photometric == 3 or int(page.bitspersample) > 8
    add('im-' + name, path, want, 'cmyk' if cmyk else 'rgba',
        35 if photometric in (6, 8) else 40 if rounded else 0)

with open(os.path.join(OUT, 'manifest.txt'), 'w') as f:
    f.write('\n'.join(manifest) + '\n')
