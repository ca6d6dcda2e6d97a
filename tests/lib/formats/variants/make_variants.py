#!/usr/bin/python3
"""Writes the reader variant matrix into a folder: pictures that the
independent tools here write, in the layouts each tool offers for a format
(bit depths, sample formats, plane layouts, byte orders, photometrics,
palette sizes, alpha kinds, compressions), at an odd size, each with the
writing tool's own decode of it beside, and manifest.tsv naming them with
the outcome the test expects.

    make_variants.py FOLDER FAMILY...

Each tool runs in a thread of its own. A row whose tool is missing is listed
as such (the test skips it); a row the tool fails to make is listed with the
tool's words (the test fails it).

manifest.tsv, one row a variant, tab-separated:
  name     family/tool variant words, unique
  family   the reader family (the folder under lib/formats)
  format   our short name of the reader that must take the file
  file     the variant, by its own extension
  oracle   the tool's decode: PAM (P7) or PNM, maxval up to 65535
  expect   exact: every sample as decoded (one level of rounding where the
           tool's depth is not 8 bits); psnr: lossy, 40 dB over red, green
           and blue; refuse:WORDS: our reader refuses the file and its
           message holds WORDS; known:DIAGNOSIS: a fault of a reader mended
           elsewhere, skipped with the diagnosis
  compare  comma-separated: premul (the decode's colour is multiplied by
           its alpha), noalpha (the tool's alpha is not the picture's),
           levels (one-channel deep samples are shown from their smallest
           to their largest value), flat (the file keeps no alpha: ours is
           compared as opaque)
  note     missing:TOOL, failed:WORDS, or empty
"""
import os
import shutil
import subprocess
import sys
import threading
import traceback

import numpy as np

W, H = 37, 23  # odd on both sides: rows end inside bytes, tiles and blocks
OUT = None

# ---------------------------------------------------------------------------
# The pictures every variant is made from. Each channel reaches both ends of
# its range, so a reader that shows deep samples from their smallest to their
# largest value and one that scales them by the type's range give the same.

Y, X = np.mgrid[0:H, 0:W]
_rng = np.random.default_rng(147)


def _ends(a, top):
    a = np.clip(a, 0, top)
    a.flat[0], a.flat[-1] = 0, top
    return a


def _channel(top, fx, fy, noise):
    base = (X * fx + Y * fy) * top // (fx * (W - 1) + fy * (H - 1))
    return _ends(base + _rng.integers(-noise, noise + 1, (H, W)), top)


RGB8 = np.dstack([_channel(255, 1, 0, 6), _channel(255, 0, 1, 6), _channel(255, 2, 1, 20)]).astype(np.uint8)
GREY8 = _channel(255, 2, 3, 10).astype(np.uint8)
RGB16 = np.dstack([_channel(65535, 1, 0, 900), _channel(65535, 0, 1, 900),
                   _channel(65535, 1, 2, 4000)]).astype(np.uint16)
GREY16 = _channel(65535, 3, 2, 1500).astype(np.uint16)
# Clear on the left, opaque on the right, ramps between.
ALPHA8 = np.where(X < 5, 0, np.where(X >= W - 5, 255, (Y * 255) // (H - 1))).astype(np.uint8)
ALPHA16 = (ALPHA8.astype(np.uint32) * 257).astype(np.uint16)
BW = (((X // 3 + Y // 2) % 2) ^ (_rng.random((H, W)) < 0.1)).astype(np.uint8)  # 1: white


def palette(n):
    """n distinct colours and an index picture that uses every one of them."""
    colours = set()
    r = np.random.default_rng(n)
    while len(colours) < n:
        colours.add(tuple(int(v) for v in r.integers(0, 256, 3)))
    pal = np.array(sorted(colours), dtype=np.uint8)
    idx = ((X * 3 + Y * 7 + (r.random((H, W)) < 0.2) * 5) % n).astype(np.uint8)
    idx.flat[:n] = np.arange(n)
    return pal, idx


def rgba8():
    return np.dstack([RGB8, ALPHA8])


# ---------------------------------------------------------------------------
# PAM and PNM files.

def write_pam(path, a, maxval=None, tupltype=None):
    a = np.asarray(a)
    if a.ndim == 2:
        a = a[:, :, None]
    depth = a.shape[2]
    if maxval is None:
        maxval = 65535 if a.dtype == np.uint16 else 255
    if tupltype is None:
        tupltype = {1: 'GRAYSCALE', 2: 'GRAYSCALE_ALPHA', 3: 'RGB', 4: 'RGB_ALPHA'}[depth]
    head = 'P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n' % (
        a.shape[1], a.shape[0], depth, maxval, tupltype)
    data = a.astype('>u2' if maxval > 255 else np.uint8)
    with open(path, 'wb') as f:
        f.write(head.encode() + data.tobytes())


def write_pnm(path, a, maxval=None):
    a = np.asarray(a)
    if maxval is None:
        maxval = 65535 if a.dtype == np.uint16 else 255
    magic = 'P6' if a.ndim == 3 else 'P5'
    with open(path, 'wb') as f:
        f.write(('%s\n%d %d\n%d\n' % (magic, a.shape[1], a.shape[0], maxval)).encode())
        f.write(a.astype('>u2' if maxval > 255 else np.uint8).tobytes())


def write_pbm(path, bits):
    with open(path, 'wb') as f:
        f.write(('P4\n%d %d\n' % (bits.shape[1], bits.shape[0])).encode())
        f.write(np.packbits(1 - bits, axis=1).tobytes())  # PBM: 1 is black


def sources(folder):
    """The pictures as files, for the command-line tools."""
    src = {}

    def put(name, writer, *args):
        src[name] = os.path.join(folder, name)
        writer(src[name], *args)

    put('rgb.ppm', write_pnm, RGB8)
    put('grey.pgm', write_pnm, GREY8)
    put('bw.pbm', write_pbm, BW)
    put('rgba.pam', write_pam, rgba8())
    put('greya.pam', write_pam, np.dstack([GREY8, ALPHA8]))
    put('rgb16.ppm', write_pnm, RGB16)
    put('grey16.pgm', write_pnm, GREY16)
    put('rgba16.pam', write_pam, np.dstack([RGB16, ALPHA16]))
    put('greya16.pam', write_pam, np.dstack([GREY16, ALPHA16]))
    for n in (2, 4, 16, 256):
        pal, idx = palette(n)
        put('pal%d.ppm' % n, write_pnm, pal[idx])
    return src


# ---------------------------------------------------------------------------
# The table.

class Row:
    def __init__(self, family, fmt, tool, variant, ext, make, oracle, expect='exact', compare=''):
        self.family, self.fmt, self.tool, self.variant = family, fmt, tool, variant
        self.ext, self.make, self.oracle = ext, make, oracle
        self.expect, self.compare = expect, compare
        self.name = '%s/%s %s' % (fmt, tool, variant)
        self.note = ''

    @property
    def stem(self):
        keep = ''.join(c if c.isalnum() else '_' for c in self.name)
        return keep.strip('_')


ROWS = []
# The program each tool name stands for, to tell a missing tool.
TOOLS = {}


def row(family, fmt, tool, variant, ext, make, oracle, expect='exact', compare=''):
    ROWS.append(Row(family, fmt, tool, variant, ext, make, oracle, expect, compare))


def run(args, stdout=None):
    """Runs a tool with an argument list (never a shell); raises with its
    words on failure."""
    out = open(stdout, 'wb') if stdout else subprocess.DEVNULL
    try:
        p = subprocess.run(args, stdout=out, stderr=subprocess.PIPE, timeout=120)
    finally:
        if stdout:
            out.close()
    if p.returncode != 0:
        raise RuntimeError('%s: %s' % (os.path.basename(args[0]), p.stderr.decode(errors='replace').strip()[:200]))


def cmd(*args, stdout=False):
    """A make or oracle step from an argument list: '{in}' is the variant,
    '{out}' the file made; stdout=True sends standard output to '{out}'."""
    def step(inp, out):
        argv = [a.replace('{in}', inp).replace('{out}', out) for a in args]
        run(argv, out if stdout else None)
    return step


def magick_decode(depth=8):
    """ImageMagick's decode of the first picture, as a PAM of 8 or 16 bits
    (of its own accord it keeps the file's depth: a 4-bit palette's colours
    would come out in 4 bits)."""
    return cmd('convert', '{in}[0]', '-depth', str(depth), 'pam:{out}')


def straight(colour, alpha):
    """Colour multiplied by alpha brought back to straight colour."""
    top = 65535 if colour.dtype == np.uint16 else 255
    a = alpha.astype(np.float64)[..., None]
    c = np.where(a > 0, colour.astype(np.float64) * top / np.maximum(a, 1), 0)
    return np.clip(np.round(c), 0, top).astype(colour.dtype)


def netpbm(*args):
    """A netpbm reader that writes PNM or PAM to standard output."""
    return cmd(*args, '{in}', stdout=True)


def pil_save(data, mode, kind, **kw):
    """Pillow's writer of the kind. It writes into memory: its libtiff coders
    close a duplicated descriptor twice, which can close another thread's
    file."""
    def make(_, out):
        import io
        from PIL import Image
        im = data() if callable(data) else Image.fromarray(data, mode)
        buf = io.BytesIO()
        im.save(buf, kind, **kw)
        with open(out, 'wb') as f:
            f.write(buf.getvalue())
    return make


def pil_decode(inp, out):
    from PIL import Image
    im = Image.open(inp)
    im.load()
    if im.mode in ('I;16', 'I;16B', 'I;16L'):
        write_pam(out, np.asarray(im).astype(np.uint16))
        return
    if im.mode == 'CMYK':
        write_pam(out, np.asarray(im), 255, 'CMYK')
        return
    if im.mode == 'P':
        im = im.convert('RGBA' if 'transparency' in im.info else 'RGB')
    elif im.mode == '1':
        im = im.convert('L')
    elif im.mode not in ('L', 'LA', 'RGB', 'RGBA'):
        im = im.convert('RGBA' if 'A' in im.mode else 'RGB')
    write_pam(out, np.asarray(im))


def levelled(a):
    """Deep samples from their smallest to their largest value, at 16 bits."""
    a = np.asarray(a, dtype=np.float64)
    lo, hi = a.min(), a.max()
    return np.round((a - lo) * 65535.0 / (hi - lo if hi > lo else 1)).astype(np.uint16)


# ---------------------------------------------------------------------------
# TIFF: tifffile over its whole option space (sample formats, photometrics,
# planes, byte orders, codecs, tiles, extra samples); ImageMagick for the
# depths tifffile packs only with imagecodecs (1, 2, 4, 12 bits) and its own
# planar and codec choices; tiffcp for the codecs of libtiff; Pillow's modes.

def tifffile_case(data, **kw):
    def make(_, out):
        import tifffile
        planes = kw.get('planarconfig') == 'separate'
        tifffile.imwrite(out, np.moveaxis(data, -1, 0) if planes else data, **kw)
    return make


def tifffile_oracle(rule=None):
    """tifffile's decode: the samples as stored, shown as the file's
    photometric says (white is zero, palette indices through the colour
    map, associated alpha divided out); deep samples of other types by the
    rule (range: smallest to largest, unit: 0 to 1)."""
    def oracle(inp, out):
        import tifffile
        with tifffile.TiffFile(inp) as t:
            page = t.pages[0]
            a = page.asarray()
            photometric = page.photometric.name
            colormap = page.colormap
            extra = list(page.extrasamples or ())
        if a.ndim == 3 and a.shape[1:] == (H, W):  # planes one after the other
            a = np.moveaxis(a, 0, -1)
        if photometric == 'PALETTE':
            a = (colormap[:, a] >> 8).astype(np.uint8).transpose(1, 2, 0)
        elif photometric == 'MINISWHITE':
            a = ~a if a.dtype == bool else np.iinfo(a.dtype).max - a
        if a.dtype == bool:
            a = a.astype(np.uint8) * 255
        if rule == 'range':
            a = levelled(a)
        elif rule == 'unit':
            a = np.round(np.clip(a.astype(np.float64), 0, 1) * 65535).astype(np.uint16)
        elif a.dtype not in (np.uint8, np.uint16):
            raise RuntimeError('no rule for %s' % a.dtype)
        if extra == [1]:
            a = np.dstack([straight(a[..., :-1], a[..., -1]), a[..., -1:]])
        write_pam(out, a, None, 'CMYK' if photometric == 'SEPARATED' else None)
    return oracle


def libtiff_decode(alpha=False):
    """libtiff's own decode (tiff2rgba), which multiplies colour by alpha."""
    def oracle(inp, out):
        import tifffile
        tmp = out + '.rgba.tif'
        run(['tiff2rgba', '-c', 'none', inp, tmp])
        a = tifffile.imread(tmp)
        os.remove(tmp)
        write_pam(out, np.dstack([straight(a[..., :3], a[..., 3]), a[..., 3:]]) if alpha else a[..., :3])
    return oracle


KNOWN_INT32 = ('known:32-bit integer grey is read into the whole-image buffer but neither levelled nor '
               'delivered: a flat grey 127 (tiff_strips.cpp, levelling of step 7)')
KNOWN_SUBBYTE_PLANES = ('known:PlanarConfiguration 2 below 8 bits: each plane\'s row is taken as bytes '
                        '(the picture squeezed into the left part, wrong levels)')
KNOWN_SUBBYTE_GREY = ('known:2- and 4-bit minisblack grey is handed on as its raw levels (0..3, 0..15) '
                      'in an 8-bit grey bitmap: an almost black picture')


def tiff_rows():
    fam, tf = 'tiff', 'tifffile'

    def tff(variant, data, rule=None, expect='exact', compare='', **kw):
        row(fam, 'tiff', tf, variant, 'tif', tifffile_case(data, **kw), tifffile_oracle(rule), expect, compare)

    grey_of = {
        'uint8': GREY8, 'uint16': GREY16, 'uint32': GREY16.astype(np.uint32) * 65537,
        'int8': (GREY8.astype(np.int16) - 128).astype(np.int8),
        'int16': (GREY16.astype(np.int32) - 32768).astype(np.int16),
        'int32': GREY16.astype(np.int32) - 20000,
        'float16': (GREY8 / 255.0).astype(np.float16), 'float32': (GREY16 / 65535.0).astype(np.float32),
        'float64': (GREY16 / 65535.0).astype(np.float64),
    }
    for dtype, data in grey_of.items():
        tff('grey %s' % dtype, data, None if dtype in ('uint8', 'uint16') else
            'unit' if dtype.startswith('float') else 'range',
            KNOWN_INT32 if dtype == 'int32' else 'exact')
    tff('bilevel 1-bit', BW.astype(bool))
    tff('bilevel 1-bit minisblack', BW.astype(bool), photometric='minisblack')
    tff('grey uint8 miniswhite', GREY8, photometric='miniswhite')
    tff('grey uint16 miniswhite', GREY16, photometric='miniswhite')
    for n in (16, 256):
        pal, idx = palette(n)
        cmap = np.zeros((3, 256), np.uint16)
        cmap[:, :n] = pal.T.astype(np.uint16) * 257
        tff('palette uint8 %d colours' % n, idx, photometric='palette', colormap=cmap)
    pal, idx = palette(256)
    cmap = np.zeros((3, 65536), np.uint16)
    cmap[:, :256] = pal.T.astype(np.uint16) * 257
    tff('palette uint16 65536 entries', idx.astype(np.uint16), expect='known:16-bit indices looked up in a 256-entry '
        'map (the ColorMap of 3 x 65536 values is read as 3 x 256): an almost flat picture', photometric='palette',
        colormap=cmap)
    for dtype, data in (('uint8', RGB8), ('uint16', RGB16)):
        for planar in ('contig', 'separate'):
            for order in ('<', '>'):
                tff('rgb %s %s %s' % (dtype, planar, 'be' if order == '>' else 'le'), data, photometric='rgb',
                    planarconfig=planar, byteorder=order)
    floats = (RGB16 / 65535.0).astype(np.float32)
    tff('rgb float32', floats, 'unit', photometric='rgb')
    tff('rgb float32 be separate', floats, 'unit', photometric='rgb', planarconfig='separate', byteorder='>')
    cmyk = np.dstack([RGB8, GREY8])
    tff('cmyk uint8', cmyk, photometric='separated')
    tff('cmyk uint8 separate', cmyk, photometric='separated', planarconfig='separate')
    tff('cmyk uint16', np.dstack([RGB16, GREY16]), photometric='separated')
    # YCbCr to RGB rounds its own way in every decoder.
    row(fam, 'tiff', tf, 'ycbcr uint8', 'tif', tifffile_case(RGB8, photometric='ycbcr', subsampling=(1, 1)),
        libtiff_decode(), 'psnr')
    premultiplied = np.dstack([(RGB8.astype(np.uint32) * ALPHA8[..., None] // 255).astype(np.uint8), ALPHA8])
    tff('rgba uint8 unassociated alpha', rgba8(), photometric='rgb', extrasamples=[2])
    tff('rgba uint8 associated alpha', premultiplied, compare='premul', photometric='rgb', extrasamples=[1])
    tff('rgba uint8 unspecified extra sample', rgba8(), compare='noalpha', photometric='rgb', extrasamples=[0])
    tff('rgba uint16 unassociated alpha separate', np.dstack([RGB16, ALPHA16]), photometric='rgb',
        extrasamples=[2], planarconfig='separate')
    tff('grey+alpha uint8', np.dstack([GREY8, ALPHA8]), photometric='minisblack', extrasamples=[2])
    tff('grey+alpha uint16', np.dstack([GREY16, ALPHA16]), photometric='minisblack', extrasamples=[2])
    for comp, pred in (('zlib', False), ('zlib', True), ('deflate', False), ('lzma', False)):
        for dtype, data in (('uint8', RGB8), ('uint16', RGB16)):
            tff('rgb %s %s%s' % (dtype, comp, ' predictor' if pred else ''), data, photometric='rgb',
                compression=comp, predictor=pred)
    tff('grey uint16 zlib predictor be', GREY16, compression='zlib', predictor=True, byteorder='>')
    tff('rgb uint8 tiles 16x16', RGB8, photometric='rgb', tile=(16, 16))
    tff('rgb uint16 tiles 16x16 separate zlib', RGB16, photometric='rgb', tile=(16, 16), planarconfig='separate',
        compression='zlib')
    tff('grey uint8 rowsperstrip 5', GREY8, rowsperstrip=5)

    # ImageMagick: the bit depths tifffile packs only with imagecodecs, its
    # planes, codecs, alpha kinds, palette and floats.
    im = 'convert'

    def magick(variant, source, *options, expect='exact', depth=8, compare=''):
        row(fam, 'tiff', im, variant, 'tif', cmd(im, SRC[source], *options, 'tiff:{out}'), magick_decode(depth),
            expect, compare)

    magick('bilevel 1-bit', 'bw.pbm', '-compress', 'none')
    for depth in (2, 4, 8, 12, 16, 32):
        for planar in ('none', 'plane'):
            magick('rgb %d-bit interlace %s' % (depth, planar), 'rgb16.ppm', '-depth', str(depth), '-interlace',
                   planar, '-compress', 'none', depth=8 if depth <= 8 else 16,
                   expect=KNOWN_SUBBYTE_PLANES if depth < 8 and planar == 'plane' else 'exact')
    for depth in (2, 4, 12):
        magick('grey %d-bit' % depth, 'grey16.pgm', '-depth', str(depth), '-compress', 'none',
               depth=8 if depth <= 8 else 16, expect=KNOWN_SUBBYTE_GREY if depth < 8 else 'exact')
    for comp in ('LZW', 'Zip', 'RLE', 'JPEG', 'LZMA'):
        magick('rgb %s' % comp.lower(), 'rgb.ppm', '-compress', comp, expect='psnr' if comp == 'JPEG' else 'exact')
    for comp in ('Group4', 'Fax'):
        magick('bilevel %s' % comp.lower(), 'bw.pbm', '-compress', comp)
    magick('rgb 16-bit lzw msb', 'rgb16.ppm', '-endian', 'MSB', '-compress', 'LZW', depth=16)
    # Floats go with the floating-point predictor, which needs a codec.
    for depth, codec in ((16, 'LZW'), (32, 'Zip'), (64, 'Zip')):
        magick('rgb float%d %s predictor 3' % (depth, codec.lower()), 'rgb16.ppm', '-define',
               'quantum:format=floating-point', '-depth', str(depth), '-compress', codec, depth=16)
    for alpha in ('associated', 'unassociated'):
        magick('rgba %s alpha' % alpha, 'rgba.pam', '-define', 'tiff:alpha=%s' % alpha,
               compare='premul' if alpha == 'associated' else '')
    magick('grey+alpha', 'greya.pam')
    for n in (2, 4, 16, 256):
        magick('palette %d colours' % n, 'pal%d.ppm' % n, '-type', 'Palette')
    magick('cmyk 8-bit', 'rgb.ppm', '-colorspace', 'CMYK')
    magick('cmyk 16-bit interlace plane', 'rgb16.ppm', '-colorspace', 'CMYK', '-interlace', 'plane', depth=16)
    magick('rgb ycbcr jpeg', 'rgb.ppm', '-compress', 'JPEG', '-define', 'tiff:photometric=ycbcr', expect='psnr')
    magick('rgb tiles 16x16', 'rgb.ppm', '-define', 'tiff:tile-geometry=16x16')
    magick('bilevel lsb fill order', 'bw.pbm', '-define', 'tiff:fill-order=lsb', '-compress', 'none')
    magick('grey miniswhite', 'grey.pgm', '-define', 'tiff:photometric=min-is-white')

    # tiffcp: libtiff's codecs and layouts, with libtiff's own decode
    # (tiff2rgba, which multiplies colour by alpha).
    def tiffcp(variant, *args, source='rgb', expect='exact'):
        def make(_, out):
            import tifffile
            data = {'rgb': RGB8, 'grey': GREY8, 'rgba': rgba8(), 'bw': BW.astype(bool)}[source]
            seed = out + '.in.tif'
            tifffile.imwrite(seed, data, photometric='rgb' if data.ndim == 3 else 'minisblack',
                             extrasamples=[2] if source == 'rgba' else None)
            run(['tiffcp', *args, seed, out])
            os.remove(seed)
        alpha = source == 'rgba'
        row(fam, 'tiff', 'tiffcp', variant, 'tif', make, libtiff_decode(alpha), expect, 'premul' if alpha else '')
    for c in ('lzw', 'zip', 'packbits', 'lzma', 'zstd', 'jpeg'):
        tiffcp('rgb %s' % c, '-c', c, expect='psnr' if c == 'jpeg' else 'exact')
    tiffcp('rgb lzw predictor', '-c', 'lzw:2')
    tiffcp('rgb zip predictor separate', '-c', 'zip:2', '-p', 'separate')
    tiffcp('rgb jpeg ycbcr', '-c', 'jpeg:r', expect='psnr')
    tiffcp('rgb tiles 16x16 big-endian', '-t', '-w', '16', '-l', '16', '-B')
    tiffcp('rgba packbits separate', '-c', 'packbits', '-p', 'separate', source='rgba')
    tiffcp('grey lzw strips of 3', '-c', 'lzw', '-r', '3', source='grey')
    for c in ('g3', 'g3:2d', 'g4'):
        tiffcp('bilevel %s' % c, '-c', c, source='bw')
    tiffcp('bilevel lsb2msb', '-f', 'lsb2msb', source='bw')

    # Pillow's TIFF modes and codecs.
    def pil_tiff(variant, mode, data, expect='exact', **kw):
        row(fam, 'tiff', 'pillow', variant, 'tif', pil_save(data, mode, 'TIFF', **kw), pil_decode, expect)
    for mode, data in (('1', BW.astype(bool)), ('L', GREY8), ('I;16', GREY16), ('RGB', RGB8),
                       ('RGBA', rgba8()), ('LA', np.dstack([GREY8, ALPHA8])), ('CMYK', np.dstack([RGB8, GREY8]))):
        pil_tiff('mode %s' % mode, mode, data)
    pil_tiff('mode I;16B', 'I;16B', GREY16.astype('>u2'))
    for c in ('tiff_adobe_deflate', 'packbits', 'tiff_lzw', 'jpeg'):
        pil_tiff('rgb %s' % c, 'RGB', RGB8, 'psnr' if c == 'jpeg' else 'exact', compression=c)


SRC = {}


# ---------------------------------------------------------------------------

FAMILIES = {'tiff': tiff_rows}


def make_row(r):
    r.file = r.stem + '.' + r.ext
    r.oracle_file = r.stem + '.oracle'
    path = os.path.join(OUT, r.file)
    try:
        r.make('', path)
        r.oracle(path, os.path.join(OUT, r.oracle_file))
    except FileNotFoundError as e:
        r.note = 'missing:%s' % os.path.basename(str(e.filename or r.tool))
    except ModuleNotFoundError as e:
        r.note = 'missing:%s' % e.name
    except Exception as e:  # the tool's own words go to the manifest
        r.note = 'failed:%s' % ' '.join(str(e).split())[:300]


def main():
    global OUT, SRC
    OUT = sys.argv[1]
    os.makedirs(OUT, exist_ok=True)
    src_dir = os.path.join(OUT, 'src')
    os.makedirs(src_dir, exist_ok=True)
    SRC.update(sources(src_dir))
    for fam in sys.argv[2:] or FAMILIES:
        FAMILIES[fam]()
    by_tool = {}
    for r in ROWS:
        by_tool.setdefault(r.tool, []).append(r)
    threads = [threading.Thread(target=lambda rows=rows: [make_row(r) for r in rows]) for rows in by_tool.values()]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    names = set()
    with open(os.path.join(OUT, 'manifest.tsv'), 'w') as f:
        for r in ROWS:
            assert r.name not in names, r.name
            names.add(r.name)
            f.write('\t'.join([r.name, r.family, r.fmt, r.file, r.oracle_file, r.expect, r.compare, r.note]) + '\n')


if __name__ == '__main__':
    main()
