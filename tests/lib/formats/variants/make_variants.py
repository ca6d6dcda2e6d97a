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
  compare  comma-separated: premul (colour stored multiplied by alpha:
           held by its weight under alpha), noalpha (alpha left out: the
           tool's decode drops or invents it), levels (one-channel deep
           samples are shown from their smallest to their largest value),
           bits=C or bits=C/A (fields of C colour and A alpha bits, which
           tools widen each their own way, held at their own width),
           mask-as-alpha (loaded with the read setting that makes an icon's
           AND mask its alpha)
  note     missing:TOOL, failed:WORDS, or empty
"""
import os
import shutil
import subprocess
import sys
import threading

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


def read_pnm(path):
    """A PNM or PAM file as an array (P4 as 0 black, 1 white) and its maxval."""
    with open(path, 'rb') as f:
        data = f.read()
    kind, at, words = data[:2], 2, []
    if kind == b'P7':
        fields = {}
        while True:
            end = data.index(b'\n', at)
            line = data[at:end].split()
            at = end + 1
            if line and line[0] == b'ENDHDR':
                break
            if len(line) >= 2:
                fields[line[0]] = line[1]
        w, h, d, m = (int(fields[k]) for k in (b'WIDTH', b'HEIGHT', b'DEPTH', b'MAXVAL'))
    else:
        need = 2 if kind == b'P4' else 3
        while len(words) < need:
            while data[at:at + 1].isspace():
                at += 1
            if data[at:at + 1] == b'#':
                at = data.index(b'\n', at)
                continue
            end = at
            while not data[end:end + 1].isspace():
                end += 1
            words.append(int(data[at:end]))
            at = end
        at += 1
        w, h = words[0], words[1]
        m = 1 if kind == b'P4' else words[2]
        d = 3 if kind == b'P6' else 1
    if kind == b'P4':
        bits = np.unpackbits(np.frombuffer(data, np.uint8, (w + 7) // 8 * h, at).reshape(h, -1), axis=1)[:, :w]
        return (1 - bits).astype(np.uint8), 1
    a = np.frombuffer(data, '>u2' if m > 255 else np.uint8, w * h * d, at).reshape(h, w, d)
    return a.astype(np.uint16 if m > 255 else np.uint8).squeeze(axis=2) if d == 1 else a.astype(
        np.uint16 if m > 255 else np.uint8), m


def netpbm_alpha(reader, *options, flag='-alphaout='):
    """A netpbm reader that writes the colour to standard output and the
    alpha to a file of its own (-alphaout), joined into one PAM."""
    def oracle(inp, out):
        run([reader, *options, flag + out + '.alpha', inp], out + '.colour')
        colour, cm = read_pnm(out + '.colour')
        alpha, am = read_pnm(out + '.alpha')
        os.remove(out + '.colour')
        os.remove(out + '.alpha')
        if colour.ndim == 2:
            colour = colour[..., None]
        top = 65535 if max(cm, am) > 255 else 255
        join = np.dstack([colour.astype(np.uint32) * top // cm, alpha.astype(np.uint32) * top // am])
        write_pam(out, join.astype(np.uint16 if top > 255 else np.uint8))
    return oracle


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
    pal, idx = palette(16)
    put('pal16a.pam', write_pam, np.dstack([pal[idx], np.where(ALPHA8 < 128, 0, 255).astype(np.uint8)]))
    put('alpha.pgm', write_pnm, ALPHA8)
    put('alpha16.pgm', write_pnm, ALPHA16)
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


def row(family, fmt, tool, variant, ext, make, oracle, expect='exact', compare=''):
    ROWS.append(Row(family, fmt, tool, variant, ext, make, oracle, expect, compare))


def program(name):
    """Debian's program of the name, by its absolute path (never a stand-in
    found first on the search path); FileNotFoundError when it is missing."""
    found = shutil.which(name, path='/usr/bin:/bin')
    if not found:
        raise FileNotFoundError(2, 'not installed', name)
    return found


def run(args, stdout=None, stdin=None):
    """Runs a tool with an argument list (never a shell); raises with its
    words on failure."""
    args = [program(args[0]), *args[1:]]
    out = open(stdout, 'wb') if stdout else subprocess.DEVNULL
    inp = open(stdin, 'rb') if stdin else subprocess.DEVNULL
    try:
        p = subprocess.run(args, stdin=inp, stdout=out, stderr=subprocess.PIPE, timeout=120)
    finally:
        if stdout:
            out.close()
        if stdin:
            inp.close()
    if p.returncode != 0:
        raise RuntimeError('%s: %s' % (os.path.basename(args[0]), p.stderr.decode(errors='replace').strip()[:200]))


def cmd(*args, stdout=False, stdin=None):
    """A make or oracle step from an argument list: '{in}' is the variant,
    '{out}' the file made; stdout=True sends standard output to '{out}',
    stdin names the file (or '{in}') read from standard input."""
    def step(inp, out):
        argv = [a.replace('{in}', inp).replace('{out}', out) for a in args]
        run(argv, out if stdout else None, stdin.replace('{in}', inp) if stdin else None)
    return step


def magick_decode(depth=8, read=()):
    """ImageMagick's decode of the first picture, as a PAM of 8 or 16 bits
    (of its own accord it keeps the file's depth: a 4-bit palette's colours
    would come out in 4 bits); read: its read settings."""
    return cmd('convert', *read, '{in}[0]', '-depth', str(depth), 'pam:{out}')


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
        # A bool array is taken as one byte a pixel only without a mode ('1'
        # names packed bits).
        im = data() if callable(data) else Image.fromarray(data) if mode == '1' else Image.fromarray(data, mode)
        buf = io.BytesIO()
        im.save(buf, kind, **kw)
        with open(out, 'wb') as f:
            f.write(buf.getvalue())
    return make


def pil_decode(inp, out):
    """Pillow's decode, from memory (see pil_save)."""
    import io
    from PIL import Image
    with open(inp, 'rb') as f:
        im = Image.open(io.BytesIO(f.read()))
    im.load()
    if im.mode == 'F':
        write_pam(out, np.round(np.clip(np.asarray(im, np.float64), 0, 1) * 65535).astype(np.uint16))
        return
    if im.mode in ('I;16', 'I;16B', 'I;16L', 'I'):
        a = np.asarray(im)
        if a.min() < 0 or a.max() > 65535:
            raise RuntimeError('32-bit integer samples')
        write_pam(out, a.astype(np.uint16))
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


def tifffile_oracle(rule=None, associated=True):
    """tifffile's decode: the samples as stored, shown as the file's
    photometric says (white is zero, palette indices through the colour
    map, associated alpha divided out unless associated is False); deep
    samples of other types by the rule (range: smallest to largest, unit:
    0 to 1)."""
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
        if extra == [1] and associated:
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
            'exact')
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
    tff('palette uint16 65536 entries', idx.astype(np.uint16), photometric='palette', colormap=cmap)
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
                   planar, '-compress', 'none', depth=8 if depth <= 8 else 16)
    for depth in (2, 4, 12):
        magick('grey %d-bit' % depth, 'grey16.pgm', '-depth', str(depth), '-compress', 'none',
               depth=8 if depth <= 8 else 16)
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
    pil_tiff('mode I', 'I', GREY16.astype(np.int32))
    pil_tiff('mode F', 'F', (GREY16 / 65535.0).astype(np.float32))
    for c in ('tiff_adobe_deflate', 'packbits', 'tiff_lzw', 'jpeg'):
        pil_tiff('rgb %s' % c, 'RGB', RGB8, 'psnr' if c == 'jpeg' else 'exact', compression=c)


# ---------------------------------------------------------------------------
# The main formats: PNM and PAM, BMP, GIF, PNG, TGA, PCX, ICO, ILBM, PSD,
# DDS, MNG, GEM, PICT, QOI, VIPS and APNG, from netpbm, ImageMagick, Pillow,
# gifsicle, vips and ffmpeg.

def general_rows():
    fam = 'general'
    im = 'convert'

    def magick(fmt, variant, ext, source, *options, expect='exact', depth=8, compare='', prefix=None, read=(),
               decode=None):
        row(fam, fmt, im, variant, ext, cmd(im, SRC[source], *options, '%s:{out}' % (prefix or ext.upper())),
            decode or magick_decode(depth, read), expect, compare)

    def netpbm_make(fmt, variant, ext, writer, source, oracle, expect='exact', compare=''):
        """A netpbm writer (source on its command line, the file on standard output)."""
        row(fam, fmt, 'netpbm', variant, ext, cmd(*writer, SRC[source], stdout=True), oracle, expect, compare)

    def pillow(fmt, variant, ext, data, mode, kind, expect='exact', compare='', **kw):
        row(fam, fmt, 'pillow', variant, ext, pil_save(data, mode, kind, **kw), pil_decode, expect, compare)

    # PNM and PAM: raw and plain forms, maxvals from 1 to 65535, PAM tuple types.
    pam = cmd('pamtopam', stdin='{in}', stdout=True)
    for fmt, source in (('pbm', 'bw.pbm'), ('pgm', 'grey.pgm'), ('ppm', 'rgb.ppm'), ('pgm', 'grey16.pgm'),
                        ('ppm', 'rgb16.ppm')):
        deep = '16' in source
        row(fam, 'pnm', 'netpbm', '%s raw%s' % (fmt, ' 16-bit' if deep else ''), fmt,
            cmd('pnmtopnm', SRC[source], stdout=True), pam)
        row(fam, 'pnm', 'netpbm', '%s plain%s' % (fmt, ' 16-bit' if deep else ''), fmt,
            cmd('pnmtoplainpnm', SRC[source], stdout=True), pam)
    for maxval in (1, 7, 100, 1000, 4095, 65534):
        for fmt, source in (('pgm', 'grey16.pgm'), ('ppm', 'rgb16.ppm')):
            row(fam, 'pnm', 'netpbm', '%s maxval %d' % (fmt, maxval), fmt,
                cmd('pamdepth', str(maxval), SRC[source], stdout=True), pam)
    for tupl, colour, alpha in (('GRAYSCALE_ALPHA', 'grey.pgm', 'alpha.pgm'), ('RGB_ALPHA', 'rgb.ppm', 'alpha.pgm'),
                                ('RGB_ALPHA', 'rgb16.ppm', 'alpha16.pgm')):
        row(fam, 'pam', 'netpbm', 'pam %s%s' % (tupl, ' 16-bit' if '16' in colour else ''), 'pam',
            cmd('pamstack', '-tupletype', tupl, SRC[colour], SRC[alpha], stdout=True), pam)
    for tupl, source in (('BLACKANDWHITE', 'bw.pbm'), ('GRAYSCALE', 'grey.pgm'), ('RGB', 'rgb.ppm')):
        row(fam, 'pam', 'netpbm', 'pam %s' % tupl, 'pam', cmd('pamtopam', stdin=SRC[source], stdout=True), pam)
    magick('pam', 'pam cmyk', 'pam', 'rgb.ppm', '-colorspace', 'CMYK')
    magick('pam', 'pam rgba 16-bit', 'pam', 'rgba16.pam', '-depth', '16', depth=16)
    magick('pnm', 'ppm 16-bit', 'ppm', 'rgb16.ppm', '-depth', '16', depth=16, prefix='PPM')
    magick('pnm', 'pgm plain', 'pgm', 'grey.pgm', '-compress', 'none', prefix='PGM')
    magick('pnm', 'pbm plain', 'pbm', 'bw.pbm', '-compress', 'none', prefix='PBM')

    # BMP: netpbm's Windows and OS/2 headers at every depth; ImageMagick's
    # version 3 and 5 headers, RLE, bit fields and alpha; Pillow's modes.
    for header in ('windows', 'os2'):
        for bpp, source in ((1, 'bw.pbm'), (4, 'pal16.ppm'), (8, 'pal256.ppm'), (24, 'rgb.ppm')):
            netpbm_make('bmp', '%s %d-bit' % (header, bpp), 'bmp', ['ppmtobmp', '-' + header, '-bpp', str(bpp)],
                        source, netpbm('bmptopnm'))
    for n, source in ((2, 'pal2.ppm'), (16, 'pal16.ppm'), (256, 'pal256.ppm')):
        magick('bmp', 'bmp3 palette %d' % n, 'bmp', source, '-type', 'Palette', prefix='BMP3')
    magick('bmp', 'bmp3 rle8', 'bmp', 'pal256.ppm', '-type', 'Palette', '-compress', 'RLE', prefix='BMP3')
    magick('bmp', 'bmp3 rle4', 'bmp', 'pal16.ppm', '-type', 'Palette', '-compress', 'RLE', prefix='BMP3')
    magick('bmp', 'bmp3 grey', 'bmp', 'grey.pgm', '-type', 'Grayscale', prefix='BMP3')
    magick('bmp', 'bmp3 rgb', 'bmp', 'rgb.ppm', prefix='BMP3')
    magick('bmp', 'bmp3 rgba', 'bmp', 'rgba.pam', '-define', 'bmp3:alpha=true', prefix='BMP3')
    magick('bmp', 'bmp2 palette 16', 'bmp', 'pal16.ppm', '-type', 'Palette', prefix='BMP2')
    magick('bmp', 'bmp5 rgba', 'bmp', 'rgba.pam')
    # Fields of fewer than 8 bits are widened one way by one tool, another by
    # another (ImageMagick shifts, 4 becomes 64 not 68): held at their own width.
    for subtype, bits in (('RGB565', 'bits=5'), ('RGB555', 'bits=5'), ('ARGB4444', 'bits=4'),
                          ('ARGB1555', 'bits=5/1'), ('ARGB8888', ''), ('RGBA8888', ''), ('RGB', '')):
        source = 'rgba.pam' if 'A' in subtype else 'rgb.ppm'
        magick('bmp', 'bmp5 %s bit fields' % subtype, 'bmp', source, '-define', 'bmp:subtype=%s' % subtype,
               compare=bits)
    for mode, data in (('1', BW.astype(bool)), ('L', GREY8), ('RGB', RGB8)):
        pillow('bmp', 'mode %s' % mode, 'bmp', data, mode, 'BMP')
    # Pillow's reader drops the alpha its writer keeps in the fourth byte;
    # ImageMagick reads it.
    row(fam, 'bmp', 'pillow', 'mode RGBA', 'bmp', pil_save(rgba8(), 'RGBA', 'BMP'), magick_decode())
    pillow('bmp', 'mode P 16 colours', 'bmp', lambda: pil_palette(16), None, 'BMP')

    # GIF: every palette size, interlace, transparency, uncompressed codes.
    gif_decode = netpbm_alpha('giftopnm')
    for n in (2, 4, 16, 256):
        netpbm_make('gif', 'palette %d' % n, 'gif', ['pamtogif'], 'pal%d.ppm' % n, gif_decode)
    netpbm_make('gif', 'interlaced', 'gif', ['pamtogif', '-interlace'], 'pal256.ppm', gif_decode)
    netpbm_make('gif', 'no lzw', 'gif', ['pamtogif', '-nolzw'], 'pal16.ppm', gif_decode)
    netpbm_make('gif', 'sorted palette', 'gif', ['pamtogif', '-sort'], 'pal16.ppm', gif_decode)
    netpbm_make('gif', 'grey', 'gif', ['pamtogif'], 'grey.pgm', gif_decode)
    netpbm_make('gif', 'transparent from alpha', 'gif', ['pamtogif'], 'pal16a.pam', gif_decode)
    magick('gif', 'gif87', 'gif', 'pal16.ppm', prefix='GIF87')
    magick('gif', 'transparent', 'gif', 'pal16a.pam')
    magick('gif', 'interlaced plane', 'gif', 'pal256.ppm', '-interlace', 'GIF')
    for kw in ({}, {'interlace': True}, {'optimize': True}):
        what = ' '.join(k for k in kw) or 'plain'
        pillow('gif', 'P 16 %s' % what, 'gif', lambda: pil_palette(16), None, 'GIF', **kw)
    pillow('gif', 'P 16 transparency 3', 'gif', lambda: pil_palette(16), None, 'GIF', transparency=3)
    pillow('gif', 'L', 'gif', GREY8, 'L', 'GIF')
    for options in (['--interlace'], ['-O3'], ['--colors', '4'], ['--transparent', '#000000']):
        def make_gifsicle(_, out, options=options):
            run(['pamtogif', SRC['pal16.ppm']], out + '.in.gif')
            run(['gifsicle', *options, out + '.in.gif', '-o', out])
            os.remove(out + '.in.gif')
        row(fam, 'gif', 'gifsicle', ' '.join(options), 'gif', make_gifsicle, gif_decode)

    # PNG: each colour type and bit depth, tRNS, interlace.
    png_decode = netpbm('pngtopam', '-alphapam')
    for source, what in (('bw.pbm', 'bilevel'), ('grey.pgm', 'grey'), ('grey16.pgm', 'grey 16-bit'),
                         ('rgb.ppm', 'rgb'), ('rgb16.ppm', 'rgb 16-bit'), ('pal16.ppm', 'palette 16'),
                         ('pal4.ppm', 'palette 4'), ('pal2.ppm', 'palette 2'), ('pal256.ppm', 'palette 256')):
        netpbm_make('png', what, 'png', ['pnmtopng'], source, png_decode)
    netpbm_make('png', 'interlaced', 'png', ['pnmtopng', '-interlace'], 'rgb.ppm', png_decode)
    netpbm_make('png', 'transparent colour', 'png', ['pnmtopng', '-transparent', '=' + hex_colour(palette(16), 0)],
                'pal16.ppm', png_decode)
    netpbm_make('png', 'alpha', 'png', ['pnmtopng', '-alpha', SRC['alpha.pgm']], 'rgb.ppm', png_decode)
    netpbm_make('png', 'grey alpha 16-bit', 'png', ['pnmtopng', '-alpha', SRC['alpha16.pgm']], 'grey16.pgm',
                png_decode)
    for ctype, depths, source in (('0', (1, 2, 4, 8, 16), 'grey16.pgm'), ('2', (8, 16), 'rgb16.ppm'),
                                  ('3', (1, 2, 4, 8), None), ('4', (8, 16), 'greya16.pam'),
                                  ('6', (8, 16), 'rgba16.pam')):
        for depth in depths:
            what = source or 'pal%d.ppm' % min(16, 1 << depth)
            magick('png', 'color-type %s bit-depth %d' % (ctype, depth), 'png', what,
                   *(['-type', 'Palette'] if ctype == '3' else []), '-define', 'png:color-type=%s' % ctype,
                   '-define', 'png:bit-depth=%d' % depth, depth=16 if depth == 16 else 8)
    magick('png', 'png8 transparent', 'png', 'pal16a.pam', prefix='PNG8')
    for mode, data in (('1', BW.astype(bool)), ('L', GREY8), ('LA', np.dstack([GREY8, ALPHA8])), ('RGB', RGB8),
                       ('RGBA', rgba8()), ('I;16', GREY16)):
        pillow('png', 'mode %s' % mode, 'png', data, mode, 'PNG')
    for bits in (1, 2, 4):
        pillow('png', 'mode P bits %d' % bits, 'png', lambda bits=bits: pil_palette(1 << bits), None, 'PNG',
               bits=bits)
    pillow('png', 'mode P transparency', 'png', lambda: pil_palette(16), None, 'PNG', transparency=2)

    # TGA: colour-mapped, grey and true colour, with and without RLE.
    for kind, source in (('-cmap', 'pal16.ppm'), ('-mono', 'grey.pgm'), ('-rgb', 'rgb.ppm')):
        for rle in ('-norle', ''):
            netpbm_make('tga', '%s%s' % (kind[1:], ' rle' if not rle else ''), 'tga',
                        ['pamtotga', kind] + ([rle] if rle else []), source, netpbm('tgatoppm'))
    netpbm_make('tga', 'rgba', 'tga', ['pamtotga'], 'rgba.pam', netpbm_alpha('tgatoppm'))
    netpbm_make('tga', 'cmap 16-bit entries', 'tga', ['pamtotga', '-cmap16'], 'pal16.ppm', netpbm('tgatoppm'),
                compare='bits=5')
    # ImageMagick writes its rows from the top under a header that says they
    # start at the bottom, and reads them back the same way; netpbm and Pillow
    # follow the header.
    for what, source, options in (('rgb', 'rgb.ppm', []), ('rgb rle', 'rgb.ppm', ['-compress', 'RLE']),
                                  ('rgba', 'rgba.pam', []), ('rgba rle', 'rgba.pam', ['-compress', 'RLE']),
                                  ('grey', 'grey.pgm', ['-type', 'Grayscale']),
                                  ('palette', 'pal16.ppm', ['-type', 'Palette']),
                                  ('palette rle', 'pal256.ppm', ['-type', 'Palette', '-compress', 'RLE'])):
        row(fam, 'tga', im, what, 'tga', cmd(im, SRC[source], *options, 'TGA:{out}'), pil_decode)
    for fmt in ('vda', 'icb'):
        row(fam, fmt, im, fmt, fmt, cmd(im, SRC['rgb.ppm'], '%s:{out}' % fmt.upper()), netpbm('tgatoppm'))
    for mode, data in (('L', GREY8), ('RGB', RGB8), ('RGBA', rgba8()), ('LA', np.dstack([GREY8, ALPHA8]))):
        for rle in (False, True):
            pillow('tga', 'mode %s%s' % (mode, ' rle' if rle else ''), 'tga', data, mode, 'TGA', rle=rle)
    pillow('tga', 'mode P', 'tga', lambda: pil_palette(16), None, 'TGA')
    pillow('tga', 'mode RGB bottom-left', 'tga', RGB8, 'RGB', 'TGA', orientation=-1)

    # PCX: planes and depths.
    planes = 'exact'
    for variant, options, source, expect in (
            ('8-bit palette', ['-8bit'], 'pal256.ppm', 'exact'), ('24-bit', ['-24bit'], 'rgb.ppm', 'exact'),
            ('1 plane', ['-planes', '1'], 'bw.pbm', 'exact'), ('2 planes', ['-planes', '2'], 'pal4.ppm', planes),
            ('3 planes', ['-planes', '3'], 'pal4.ppm', planes), ('4 planes', ['-planes', '4'], 'pal16.ppm', 'exact'),
            ('packed 4-bit', ['-packed'], 'pal16.ppm', 'exact'), ('packed 2-bit', ['-packed'], 'pal4.ppm', 'exact')):
        netpbm_make('pcx', variant, 'pcx', ['ppmtopcx', *options], source, netpbm('pcxtoppm'), expect)
    magick('pcx', 'palette', 'pcx', 'pal256.ppm', '-type', 'Palette')
    magick('pcx', 'rgb', 'pcx', 'rgb.ppm')
    magick('pcx', 'bilevel', 'pcx', 'bw.pbm', '-type', 'Bilevel')
    magick('dcx', 'dcx rgb', 'dcx', 'rgb.ppm')
    for mode, data in (('1', BW.astype(bool)), ('L', GREY8), ('RGB', RGB8)):
        pillow('pcx', 'mode %s' % mode, 'pcx', data, mode, 'PCX')
    pillow('pcx', 'mode P', 'pcx', lambda: pil_palette(16), None, 'PCX')

    # ICO and CUR: BMP members at every depth, PNG members, AND masks.
    ico_decode = netpbm('winicontopam', '-allimages')
    netpbm_make('ico', 'rgba bmp member', 'ico', ['pamtowinicon'], 'rgba.pam', ico_decode)
    netpbm_make('ico', 'rgba png member', 'ico', ['pamtowinicon', '-pngthreshold', '1'], 'rgba.pam', ico_decode)
    netpbm_make('ico', 'rgb bmp member', 'ico', ['pamtowinicon'], 'rgb.ppm', ico_decode)
    netpbm_make('ico', 'palette 16 member', 'ico', ['pamtowinicon'], 'pal16.ppm', ico_decode)
    netpbm_make('ico', 'bilevel member', 'ico', ['pamtowinicon'], 'bw.pbm', ico_decode)
    # The AND mask of a palette icon is its alpha under the read setting that
    # asks for it (off by default: the icon then loads as its palette).
    row(fam, 'ico', 'netpbm', 'ppmtowinicon and mask', 'ico',
        cmd('ppmtowinicon', '-andpgms', SRC['pal16.ppm'], SRC['alpha.pgm'], stdout=True), ico_decode, 'exact',
        'mask-as-alpha')
    magick('ico', 'rgba', 'ico', 'rgba.pam')
    magick('ico', 'palette', 'ico', 'pal16.ppm', '-type', 'Palette')
    # ImageMagick's cursor coder writes an icon directory (type 1): the icon reader takes it.
    magick('ico', 'cursor rgba', 'cur', 'rgba.pam', prefix='CUR')
    for fmt in ('bmp', 'png'):
        pillow('ico', 'rgba %s member' % fmt, 'ico', rgba8(), 'RGBA', 'ICO', sizes=[(W, H)], bitmap_format=fmt)

    # ILBM: every plane count, HAM6 and HAM8, deep 24-bit, direct colour, uncompressed.
    ilbm_decode = netpbm('ilbmtoppm')
    for planes, source in ((1, 'bw.pbm'), (2, 'pal4.ppm'), (4, 'pal16.ppm'), (5, 'pal16.ppm'), (8, 'pal256.ppm')):
        netpbm_make('iff', '%d planes' % planes, 'iff', ['ppmtoilbm', '-fixplanes', str(planes)], source,
                    ilbm_decode)
    for variant, options, source in (('ham6', ['-ham6'], 'rgb.ppm'), ('ham8', ['-ham8'], 'rgb.ppm'),
                                     ('24-bit deep', ['-24force'], 'rgb.ppm'),
                                     ('direct colour 5 6 5', ['-dcbits', '5', '6', '5', '-dcforce'], 'rgb.ppm'),
                                     ('uncompressed', ['-nocompress'], 'pal16.ppm'),
                                     ('uncompressed 24-bit', ['-24force', '-nocompress'], 'rgb.ppm')):
        netpbm_make('iff', variant, 'iff', ['ppmtoilbm', *options], source, ilbm_decode,
                    compare={'ham6': 'bits=4', 'direct colour 5 6 5': 'bits=5'}.get(variant, ''))

    # PSD: depths, colour modes, alpha, codecs. ImageMagick writes the
    # composite as it is and of its own accord reads it as matted on white;
    # told not to, it reads what it wrote. It does not read back its own
    # indexed documents; Pillow does.
    unblended = ('-define', 'psd:alpha-unblend=off')
    for what, source, options, depth in (('rgb', 'rgb.ppm', [], 8), ('rgb 16-bit', 'rgb16.ppm', ['-depth', '16'], 16),
                                         ('rgba', 'rgba.pam', [], 8),
                                         ('rgba 16-bit', 'rgba16.pam', ['-depth', '16'], 16),
                                         ('grey', 'grey.pgm', [], 8),
                                         ('grey 16-bit', 'grey16.pgm', ['-depth', '16'], 16),
                                         ('bilevel', 'bw.pbm', ['-type', 'Bilevel'], 8),
                                         ('cmyk', 'rgb.ppm', ['-colorspace', 'CMYK'], 8),
                                         ('uncompressed', 'rgb.ppm', ['-compress', 'None'], 8),
                                         ('rle', 'rgb.ppm', ['-compress', 'RLE'], 8),
                                         ('zip', 'rgb.ppm', ['-compress', 'Zip'], 8)):
        magick('psd', what, 'psd', source, *options, depth=depth, read=unblended)
    magick('psd', 'palette', 'psd', 'pal16.ppm', '-type', 'Palette', decode=pil_decode)
    # A grey document's second channel is an extra channel, read as grey alone.
    magick('psd', 'grey alpha', 'psd', 'greya.pam', compare='noalpha', read=unblended)

    # DDS: the block codecs and the uncompressed forms.
    for what, source, options, expect in (('dxt1', 'rgb.ppm', ['-define', 'dds:compression=dxt1'], 'psnr'),
                                          ('dxt1 alpha', 'pal16a.pam', ['-define', 'dds:compression=dxt1'], 'psnr'),
                                          ('dxt3', 'rgba.pam', ['-define', 'dds:compression=dxt3'], 'psnr'),
                                          ('dxt5', 'rgba.pam', ['-define', 'dds:compression=dxt5'], 'psnr'),
                                          ('uncompressed rgb', 'rgb.ppm', ['-define', 'dds:compression=none'], 'exact'),
                                          ('uncompressed rgba', 'rgba.pam', ['-define', 'dds:compression=none'],
                                           'exact'),
                                          ('mipmaps', 'rgb.ppm', ['-define', 'dds:mipmaps=3',
                                                                   '-define', 'dds:compression=none'], 'exact')):
        magick('dds', what, 'dds', source, *options, expect=expect)
    pillow('dds', 'rgba uncompressed', 'dds', rgba8(), 'RGBA', 'DDS')
    pillow('dds', 'rgb uncompressed', 'dds', RGB8, 'RGB', 'DDS')

    # MNG: one picture of each kind.
    for what, source in (('rgb', 'rgb.ppm'), ('rgba', 'rgba.pam'), ('grey', 'grey.pgm'), ('palette', 'pal16.ppm')):
        magick('mng', what, 'mng', source)

    # GEM IMG (bilevel), PICT, QOI, VIPS and APNG.
    netpbm_make('gem', 'bilevel', 'img', ['pbmtogem'], 'bw.pbm', netpbm('gemtopnm'))
    netpbm_make('pict', 'rgb', 'pict', ['ppmtopict'], 'pal256.ppm', magick_decode())
    magick('pict', 'rgb', 'pict', 'rgb.ppm')
    # ImageMagick's reader drops the alpha (cmpCount 4) its writer stores.
    magick('pict', 'rgba', 'pict', 'rgba.pam', compare='noalpha')
    magick('pict', 'palette', 'pict', 'pal16.ppm', '-type', 'Palette')
    for source in ('rgb.ppm', 'rgba.pam'):
        netpbm_make('qoi', source.split('.')[0], 'qoi', ['pamtoqoi'], source, netpbm('qoitopam'))
    # VIPS: every band format vips casts to, one to four bands.
    for fmt in ('uchar', 'ushort', 'short', 'float', 'double'):
        for source in ('grey16.pgm', 'rgb16.ppm', 'rgba16.pam'):
            def make_vips(_, out, fmt=fmt, source=source):
                scale = {'ushort': 1, 'short': 0.5}.get(fmt, 1 / 257.0)
                run(['vips', 'linear', SRC[source], out + '.f.v', str(scale), '0'])
                run(['vips', 'cast', out + '.f.v', out + '.c.v', fmt])
                # The interpretation says how vips shows the samples: 16-bit
                # for ushort, 0 to 255 (clipped) for every other format.
                deep = fmt == 'ushort'
                kind = ('grey16' if deep else 'b-w') if source == 'grey16.pgm' else ('rgb16' if deep else 'srgb')
                run(['vips', 'copy', out + '.c.v', out, '--interpretation', kind])
                os.remove(out + '.f.v')
                os.remove(out + '.c.v')
            bands = {'grey16.pgm': 1, 'rgb16.ppm': 3, 'rgba16.pam': 4}[source]
            row(fam, 'v', 'vips', '%s %d bands' % (fmt, bands), 'v', make_vips, vips_decode())

    def make_apng(_, out):
        run(['ffmpeg', '-loglevel', 'error', '-y', '-i', SRC['rgba.pam'], '-f', 'apng', '-plays', '0', out])
    row(fam, 'png', 'ffmpeg', 'apng one frame', 'png', make_apng, png_decode)
    magick('v', 'vips rgb big-endian', 'v', 'rgb.ppm', prefix='VIPS',
           decode=cmd(im, 'VIPS:{in}', '-depth', '8', 'pam:{out}'))
    def make_apng_frames(_, out):
        from PIL import Image
        first = Image.fromarray(rgba8(), 'RGBA')
        first.save(out, 'PNG', save_all=True, append_images=[first.transpose(Image.Transpose.FLIP_LEFT_RIGHT)])
    row(fam, 'png', 'pillow', 'apng two frames', 'png', make_apng_frames, pil_decode)


def hex_colour(pal_idx, entry):
    pal, _ = pal_idx
    return '#%02x%02x%02x' % tuple(int(v) for v in pal[entry])


def pil_palette(n):
    from PIL import Image
    pal, idx = palette(n)
    im = Image.fromarray(idx, 'P')
    im.putpalette(pal.flatten().tolist())
    return im


def vips_decode():
    """vips's own decode: the PNG its saver makes, which casts every band
    format to the 8 or 16 bits of the picture's interpretation."""
    def oracle(inp, out):
        tmp = out + '.png'
        run(['vips', 'copy', inp, tmp])
        run(['pngtopam', '-alphapam', tmp], out)
        os.remove(tmp)
    return oracle


# ---------------------------------------------------------------------------
# Workstation rasters: SGI, XWD, XBM, XPM, MIFF, AVS, Utah RLE, VIFF, Sun
# raster and icon, XV thumbnails and the toolkit bitmaps (CMU, FaceServer,
# MGR, Andrew), from netpbm, ImageMagick, Pillow and oiiotool.

def oiio_tiff(inp, tmp):
    """OpenImageIO's decode into an uncompressed 16-bit TIFF, in scan lines."""
    return [inp, '-d', 'uint16', '--scanline', '--compression', 'none', '-o', tmp]


def oiio_decode(inp, out, associated=True):
    """OpenImageIO's decode, through an uncompressed TIFF that tifffile reads
    (made beside the variant by oiio_make, which writes and reads back in
    one run of oiiotool). OpenImageIO holds colour multiplied by alpha and
    writes it so: into formats that keep it so (RLA, Maya IFF) it is divided
    out here; in those whose alpha is straight (SGI, DPX) the samples stay
    as stored (associated=False)."""
    tmp = inp + '.oiio.tif'
    if not os.path.exists(tmp):
        run(['oiiotool', *oiio_tiff(inp, tmp)])
    tifffile_oracle(associated=associated)(tmp, out)
    os.remove(tmp)


def oiio_stored(inp, out):
    oiio_decode(inp, out, associated=False)


def oiio_make(data, *options, ext=None):
    """oiiotool's writer, from the picture as a TIFF (it reads no PAM), and
    its decode of what it wrote, batched: oiiotool takes most of a second to
    start. ext: the name its writer goes by, where ours differs."""
    def make(_, out):
        import tifffile
        seed = out + '.in.tif'
        tifffile.imwrite(seed, data, photometric='rgb' if data.ndim == 3 and data.shape[2] >= 3 else 'minisblack',
                         extrasamples=[2] if data.ndim == 3 and data.shape[2] in (2, 4) else None)
        written = out + ext if ext else out

        def after():
            os.remove(seed)
            if ext:
                os.rename(written, out)
        return Batch([seed, *options, '-o', written, '-pop', *oiio_tiff(written, out + '.oiio.tif'), '-pop'],
                     after)
    return make


def workstation_rows():
    fam = 'workstation'
    im = 'convert'

    def magick(fmt, variant, ext, source, *options, expect='exact', depth=8, compare='', prefix=None, decode=None):
        row(fam, fmt, im, variant, ext, cmd(im, SRC[source], *options, '%s:{out}' % (prefix or ext.upper())),
            decode or magick_decode(depth), expect, compare)

    def netpbm_make(fmt, variant, ext, writer, source, oracle, expect='exact', compare=''):
        row(fam, fmt, 'netpbm', variant, ext, cmd(*writer, SRC[source], stdout=True), oracle, expect, compare)

    def pillow(fmt, variant, ext, data, mode, kind, **kw):
        row(fam, fmt, 'pillow', variant, ext, pil_save(data, mode, kind, **kw), pil_decode)

    # SGI: verbatim and RLE, 8 and 16 bits, one to four channels.
    for storage in ('-verbatim', '-rle'):
        for source in ('grey.pgm', 'rgb.ppm', 'grey16.pgm', 'rgb16.ppm'):
            netpbm_make('sgi', '%s %s' % (storage[1:], source.split('.')[0]), 'sgi', ['pnmtosgi', storage], source,
                        netpbm('sgitopnm'))
    for what, source, options, depth in (('rgba', 'rgba.pam', [], 8), ('rgba rle', 'rgba.pam', ['-compress', 'RLE'], 8),
                                         ('rgba 16-bit', 'rgba16.pam', ['-depth', '16'], 16),
                                         ('rgb 16-bit rle', 'rgb16.ppm', ['-depth', '16', '-compress', 'RLE'], 16),
                                         ('grey', 'grey.pgm', ['-compress', 'None'], 8),
                                         ('grey alpha', 'greya.pam', [], 8)):
        magick('sgi', what, 'sgi', source, *options, depth=depth)
    for mode, data in (('L', GREY8), ('RGB', RGB8), ('RGBA', rgba8())):
        pillow('sgi', 'mode %s' % mode, 'sgi', data, mode, 'SGI')
    for depth, what, data in (('uint8', 'rgba', rgba8()), ('uint16', 'rgb', RGB16),
                              ('uint16', 'grey alpha', np.dstack([GREY16, ALPHA16]))):
        for compression in ('none', 'rle'):
            row(fam, 'sgi', 'oiiotool', '%s %s %s' % (depth, what, compression), 'sgi',
                oiio_make(data, '-d', depth, '--compression', compression), oiio_stored)

    # XWD: pseudo colour at each depth, direct colour, grey, bilevel.
    xwd = netpbm('xwdtopnm')
    for depth in (1, 4, 8):
        netpbm_make('xwd', 'pseudodepth %d' % depth, 'xwd', ['pnmtoxwd', '-pseudodepth', str(depth)],
                    'pal2.ppm' if depth == 1 else 'pal16.ppm', xwd)
    for what, options, source in (('direct colour', ['-directcolor'], 'rgb.ppm'), ('true colour', [], 'rgb.ppm'),
                                  ('grey', [], 'grey.pgm'), ('bilevel', [], 'bw.pbm')):
        netpbm_make('xwd', what, 'xwd', ['pnmtoxwd', *options], source, xwd)
    for what, source, options in (('rgb', 'rgb.ppm', []), ('palette', 'pal16.ppm', ['-type', 'Palette']),
                                  ('grey', 'grey.pgm', ['-type', 'Grayscale']), ('bilevel', 'bw.pbm', [])):
        magick('xwd', what, 'xwd', source, *options)

    # XBM: X11 and X10 forms.
    netpbm_make('xbm', 'x11', 'xbm', ['pbmtoxbm'], 'bw.pbm', netpbm('xbmtopbm'))
    netpbm_make('xbm', 'x10', 'xbm', ['pbmtoxbm', '-x10'], 'bw.pbm', netpbm('xbmtopbm'))
    netpbm_make('xbm', 'x10 bitmap', 'xbm', ['pbmtox10bm'], 'bw.pbm', netpbm('xbmtopbm'))
    magick('xbm', 'x11', 'xbm', 'bw.pbm')
    # Pillow's reader takes a set bit as white; X11 and netpbm as black.
    row(fam, 'xbm', 'pillow', 'mode 1', 'xbm', pil_save(BW.astype(bool), '1', 'XBM'), netpbm('xbmtopbm'))

    # XPM: one and two characters a pixel, names and hex, a transparent colour.
    xpm = netpbm_alpha('xpmtoppm')
    netpbm_make('xpm', '16 colours', 'xpm', ['ppmtoxpm'], 'pal16.ppm', xpm)
    netpbm_make('xpm', '256 colours', 'xpm', ['ppmtoxpm'], 'pal256.ppm', xpm)
    netpbm_make('xpm', 'hex only', 'xpm', ['ppmtoxpm', '-hexonly'], 'pal16.ppm', xpm)
    netpbm_make('xpm', 'many colours', 'xpm', ['ppmtoxpm'], 'rgb.ppm', xpm)
    netpbm_make('xpm', 'alpha mask', 'xpm', ['ppmtoxpm', '-alphamask=' + SRC['alpha.pgm']], 'pal16.ppm', xpm)
    magick('xpm', 'transparent', 'xpm', 'pal16a.pam')

    # MIFF: every depth, floats, codecs, classes, byte orders.
    for what, source, options, depth in (
            ('rgb 8-bit', 'rgb.ppm', [], 8), ('rgb 16-bit', 'rgb16.ppm', ['-depth', '16'], 16),
            ('rgb 16-bit lsb', 'rgb16.ppm', ['-depth', '16', '-endian', 'LSB'], 16),
            ('rgba', 'rgba.pam', [], 8), ('grey', 'grey.pgm', [], 8),
            ('palette', 'pal16.ppm', ['-type', 'Palette'], 8), ('bilevel', 'bw.pbm', ['-type', 'Bilevel'], 8),
            ('rle', 'rgb.ppm', ['-compress', 'RLE'], 8), ('zip', 'rgb.ppm', ['-compress', 'Zip'], 8),
            ('palette rle', 'pal256.ppm', ['-type', 'Palette', '-compress', 'RLE'], 8)):
        magick('miff', what, 'miff', source, *options, depth=depth)
    # The rest of ImageMagick's MIFF options are refused by name (its 64-bit
    # floats are written as 32-bit ones).
    for what, source, options, words in (
            ('rgb 32-bit', 'rgb16.ppm', ['-depth', '32'], 'Depth 32 not supported'),
            ('rgb float16', 'rgb16.ppm', ['-define', 'quantum:format=floating-point', '-depth', '16'],
             '16-bit floating-point samples not supported'),
            ('rgb float32', 'rgb16.ppm', ['-define', 'quantum:format=floating-point', '-depth', '32'],
             '32-bit floating-point samples not supported'),
            ('grey alpha', 'greya.pam', [], 'Grey with alpha not supported'),
            ('cmyk', 'rgb.ppm', ['-colorspace', 'CMYK'], 'Colorspace CMYK not supported'),
            ('bzip', 'rgb.ppm', ['-compress', 'BZip'], 'Compression BZip not supported'),
            ('lzma', 'rgb.ppm', ['-compress', 'LZMA'], 'Compression LZMA not supported')):
        magick('miff', what, 'miff', source, *options, depth=16, expect='refuse:' + words)

    # AVS, Utah RLE, VIFF.
    netpbm_make('avs', 'rgba', 'avs', ['pamtoavs'], 'rgba.pam', netpbm('avstopam'))
    netpbm_make('avs', 'rgb', 'avs', ['pamtoavs'], 'rgb.ppm', netpbm('avstopam'))
    magick('avs', 'rgba', 'avs', 'rgba.pam')
    for source in ('rgb.ppm', 'grey.pgm'):
        netpbm_make('rle', source.split('.')[0], 'rle', ['pnmtorle'], source, netpbm('rletopnm'))
    netpbm_make('rle', 'rgb alpha', 'rle', ['pnmtorle', '-alpha'], 'rgb.ppm',
                netpbm_alpha('rletopnm', flag='--alphaout='))
    for what, source, options in (('rgb', 'rgb.ppm', []), ('rgba', 'rgba.pam', []), ('grey', 'grey.pgm', []),
                                  ('palette', 'pal16.ppm', ['-type', 'Palette']),
                                  ('bilevel', 'bw.pbm', ['-type', 'Bilevel']),
                                  ('rgb 16-bit', 'rgb16.ppm', ['-depth', '16'])):
        magick('viff', what, 'viff', source, *options)

    # Sun raster: standard and RLE at every depth; ImageMagick's 32-bit forms.
    ras = netpbm('rasttopnm')
    for storage in ('-standard', '-rle'):
        for source in ('bw.pbm', 'pal16.ppm', 'grey.pgm', 'rgb.ppm'):
            netpbm_make('ras', '%s %s' % (storage[1:], source.split('.')[0]), 'ras', ['pnmtorast', storage], source,
                        ras)
    for what, source, options in (('rgb', 'rgb.ppm', []), ('rgba', 'rgba.pam', []),
                                  ('palette', 'pal16.ppm', ['-type', 'Palette']), ('bilevel', 'bw.pbm', []),
                                  ('rgb rle', 'rgb.ppm', ['-compress', 'RLE'])):
        magick('ras', what, 'ras', source, *options, prefix='SUN')

    # XV thumbnails and the one-bit toolkit formats.
    netpbm_make('p7', 'xv thumbnail', 'p7', ['pamtoxvmini'], 'rgb.ppm', netpbm('xvminitoppm'))
    for fmt, ext, writer, reader, source in (('cmu', 'cmu', 'pbmtocmuwm', 'cmuwmtopbm', 'bw.pbm'),
                                             ('face', 'fac', 'pgmtofs', 'fstopgm', 'grey.pgm'),
                                             ('mgr', 'mgr', 'pbmtomgr', 'mgrtopbm', 'bw.pbm'),
                                             ('atk', 'atk', 'pbmtoatk', 'atktopbm', 'bw.pbm'),
                                             ('icon', 'icon', 'pbmtosunicon', 'sunicontopnm', 'bw.pbm')):
        netpbm_make(fmt, writer, ext, [writer], source, netpbm(reader))


# ---------------------------------------------------------------------------
# JPEG: cjpeg's option space (grey, sampling, progressive, arithmetic,
# restarts, optimised tables, DCT methods, smoothing), ImageMagick's CMYK
# and sampling factors, Pillow's subsampling and modes, ffmpeg's MJPEG.

def jpeg_rows():
    fam = 'jpeg'

    def cjpeg(variant, *options, source='rgb.ppm'):
        row(fam, 'jpeg', 'cjpeg', variant, 'jpg', cmd('cjpeg', *options, '-outfile', '{out}', SRC[source]),
            netpbm('djpeg', '-pnm'), 'psnr')
    cjpeg('baseline', '-baseline')
    cjpeg('grey', '-grayscale')
    cjpeg('grey source', source='grey.pgm')
    for sample in ('1x1', '2x1', '1x2', '2x2', '4x1', '4x2'):
        cjpeg('sample %s' % sample, '-sample', sample)
    cjpeg('progressive', '-progressive')
    cjpeg('progressive grey', '-progressive', '-grayscale')
    cjpeg('arithmetic', '-arithmetic')
    cjpeg('arithmetic progressive', '-arithmetic', '-progressive')
    cjpeg('restart every row', '-restart', '1')
    cjpeg('restart every 5 blocks', '-restart', '5B')
    cjpeg('optimised tables', '-optimize')
    cjpeg('rgb colour space', '-rgb')
    cjpeg('quality 100', '-quality', '100')
    cjpeg('dct float', '-dct', 'float')
    cjpeg('smoothed', '-smooth', '50')
    cjpeg('per-channel qualities', '-quality', '90,60', '-qslots', '0,1,1')

    im = 'convert'
    for what, source, options in (('cmyk', 'rgb.ppm', ['-colorspace', 'CMYK']),
                                  ('cmyk progressive', 'rgb.ppm', ['-colorspace', 'CMYK', '-interlace', 'Plane']),
                                  ('sampling 2x2,1x1,1x1', 'rgb.ppm', ['-sampling-factor', '2x2,1x1,1x1']),
                                  ('grey', 'grey.pgm', []), ('rgb 16-bit source', 'rgb16.ppm', [])):
        row(fam, 'jpeg', im, what, 'jpg', cmd(im, SRC[source], *options, 'JPEG:{out}'),
            magick_decode(), 'psnr')
    for what, kw in (('subsampling 4:4:4', {'subsampling': 0}), ('subsampling 4:2:2', {'subsampling': 1}),
                     ('subsampling 4:2:0', {'subsampling': 2}), ('progressive', {'progressive': True}),
                     ('optimised', {'optimize': True})):
        row(fam, 'jpeg', 'pillow', what, 'jpg', pil_save(RGB8, 'RGB', 'JPEG', **kw), pil_decode, 'psnr')
    row(fam, 'jpeg', 'pillow', 'mode L', 'jpg', pil_save(GREY8, 'L', 'JPEG'), pil_decode, 'psnr')
    row(fam, 'jpeg', 'pillow', 'mode CMYK', 'jpg', pil_save(np.dstack([RGB8, GREY8]), 'CMYK', 'JPEG'), pil_decode,
        'psnr')

    def make_mjpeg(_, out):
        run(['ffmpeg', '-loglevel', 'error', '-y', '-i', SRC['rgb.ppm'], '-c:v', 'mjpeg', '-pix_fmt', 'yuvj422p',
             '-f', 'image2', out])
    row(fam, 'jpeg', 'ffmpeg', 'mjpeg 4:2:2', 'jpg', make_mjpeg, netpbm('djpeg', '-pnm'), 'psnr')


# ---------------------------------------------------------------------------
# Scientific formats: FITS (astropy, netpbm, ImageMagick), DICOM (pydicom),
# MRC (mrcfile), Analyze and NIfTI (nibabel), VICAR and NITF (GDAL,
# ImageMagick), PFM (netpbm, ImageMagick) and IPLab (ImageMagick). Deep and
# signed samples are shown from their smallest to their largest value.

def shown(a):
    """Samples as a picture: 8-bit unsigned as they are, all others from the
    smallest to the largest value over the whole array."""
    a = np.asarray(a)
    return a if a.dtype == np.uint8 else levelled(a)


def array_oracle(read):
    """A Python reader's array (rows as the picture shows them), shown."""
    def oracle(inp, out):
        write_pam(out, shown(read(inp)))
    return oracle


def gdal_decode(inp, out):
    """GDAL's decode, bands as channels, through an uncompressed TIFF."""
    import tifffile
    tmp = out + '.tif'
    run(['gdal_translate', '-q', '-of', 'GTiff', inp, tmp])
    a = tifffile.imread(tmp)
    os.remove(tmp)
    if a.ndim == 3 and a.shape[0] in (2, 3, 4) and a.shape[1:] == (H, W):
        a = np.moveaxis(a, 0, -1)
    write_pam(out, shown(a))


def science_rows():
    fam = 'science'
    im = 'convert'

    # FITS: every BITPIX, BZERO and BSCALE, three-plane cubes. The first
    # stored row is the bottom one.
    def fits_make(data, **cards):
        def make(_, out):
            from astropy.io import fits
            hdu = fits.PrimaryHDU(data)
            if 'scale' in cards:
                hdu.scale(*cards['scale'])
            hdu.writeto(out)
        return make

    def fits_read(inp):
        from astropy.io import fits
        with fits.open(inp) as f:
            a = np.array(f[0].data)
        if a.ndim == 3:
            a = np.moveaxis(a, 0, -1)
        return np.flipud(a)
    fits_oracle = array_oracle(fits_read)
    negative = bitpix64 = 'exact'
    for what, data, expect in (
            ('bitpix 8', GREY8, 'exact'), ('bitpix 16', (GREY16.astype(np.int32) - 32768).astype(np.int16), negative),
            ('bitpix 16 bzero 32768', GREY16, 'exact'), ('bitpix 32', GREY16.astype(np.int32) * 3 - 70000, 'exact'),
            ('bitpix 64', GREY16.astype(np.int64) * 100000 - 10 ** 9, bitpix64),
            ('bitpix -32', (GREY16 / 65535.0 * 2 - 0.5).astype(np.float32), negative),
            ('bitpix -64', (GREY16 / 65535.0 * 1000 - 300).astype(np.float64), bitpix64),
            ('rgb cube bitpix 8', np.moveaxis(RGB8, -1, 0), 'exact'),
            ('rgb cube bitpix 16', np.moveaxis(RGB16.astype(np.int32) - 32768, -1, 0).astype(np.int16), negative)):
        row(fam, 'fits', 'astropy', what, 'fits', fits_make(data), fits_oracle, expect)
    floats = (GREY16 / 65535.0 * 500 - 100).astype(np.float64)
    row(fam, 'fits', 'astropy', 'bitpix 16 bscale 0.01', 'fits', fits_make(floats, scale=('int16', 'minmax')),
        fits_oracle, negative)
    row(fam, 'fits', 'astropy', 'bitpix 16 bscale negative', 'fits',
        fits_make(floats, scale=('int16', 'old', -0.01, 200.0)), fits_oracle, negative)
    for source in ('grey.pgm', 'grey16.pgm', 'rgb.ppm'):
        row(fam, 'fits', 'netpbm', 'pamtofits %s' % source.split('.')[0], 'fits',
            cmd('pamtofits', SRC[source], stdout=True), fits_oracle)
    for depth in ('8', '16', '32'):
        row(fam, 'fits', im, 'grey %s-bit' % depth, 'fits', cmd(im, SRC['grey16.pgm'], '-depth', depth, 'FITS:{out}'),
            fits_oracle)
    # ImageMagick's float FITS is left out: it stores its 0..1 samples
    # beside a BZERO of 2^31, which float32 cannot resolve, so every sample
    # is the same value (its own reader gives a flat picture too).

    # DICOM: sample depths and signs, photometrics, planes, transfer syntaxes.
    def dicom_make(data, photometric='MONOCHROME2', syntax='1.2.840.10008.1.2.1', planar=0, stored=None,
                   compress=None):
        def make(_, out):
            from pydicom.dataset import FileDataset, FileMetaDataset
            meta = FileMetaDataset()
            meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
            meta.MediaStorageSOPInstanceUID = '1.2.3.4'
            meta.TransferSyntaxUID = syntax
            ds = FileDataset(None, {}, file_meta=meta, preamble=b'\0' * 128)
            ds.is_little_endian = syntax != '1.2.840.10008.1.2.2'
            ds.is_implicit_VR = syntax == '1.2.840.10008.1.2'
            ds.Modality = 'OT'
            ds.Rows, ds.Columns = H, W
            ds.SamplesPerPixel = 3 if data.ndim == 3 else 1
            ds.PhotometricInterpretation = photometric
            bits = data.dtype.itemsize * 8
            ds.BitsAllocated = bits
            ds.BitsStored = stored or bits
            ds.HighBit = (stored or bits) - 1
            ds.PixelRepresentation = 1 if data.dtype.kind == 'i' else 0
            if data.ndim == 3:
                ds.PlanarConfiguration = planar
            pixels = np.moveaxis(data, -1, 0) if planar else data
            ds.PixelData = pixels.astype(data.dtype.newbyteorder('>' if syntax.endswith('.2.2') else '<')).tobytes()
            if compress:
                ds.compress(compress, arr=data, encoding_plugin='pydicom')  # gdcm's aborts on odd widths
            ds.save_as(out, write_like_original=False)
        return make

    def dicom_read(inp):
        import pydicom
        ds = pydicom.dcmread(inp)
        a = ds.pixel_array
        return a.max() - a + a.min() if ds.PhotometricInterpretation == 'MONOCHROME1' else a
    dicom = array_oracle(dicom_read)
    twelve = (GREY16 >> 4).astype(np.uint16)
    for what, data, kw in (('mono 8-bit', GREY8, {}), ('mono 16-bit', GREY16, {}),
                           ('mono 12 of 16 bits', twelve, {'stored': 12}),
                           ('mono signed 16-bit', (GREY16.astype(np.int32) - 32768).astype(np.int16), {}),
                           ('monochrome1 8-bit', GREY8, {'photometric': 'MONOCHROME1'}),
                           ('monochrome1 16-bit', GREY16, {'photometric': 'MONOCHROME1'}),
                           ('rgb interleaved', RGB8, {'photometric': 'RGB'}),
                           ('rgb planes', RGB8, {'photometric': 'RGB', 'planar': 1}),
                           ('implicit little-endian', GREY16, {'syntax': '1.2.840.10008.1.2'}),
                           ('explicit big-endian', GREY16, {'syntax': '1.2.840.10008.1.2.2',
                                                            'expect': 'refuse:No support for big endian'}),
                           ('rle grey', GREY8, {'compress': '1.2.840.10008.1.2.5'}),
                           ('rle 16-bit', GREY16, {'compress': '1.2.840.10008.1.2.5'}),
                           ('rle rgb', RGB8, {'photometric': 'RGB', 'compress': '1.2.840.10008.1.2.5'})):
        expect = kw.pop('expect', 'exact')
        row(fam, 'dicom', 'pydicom', what, 'dcm', dicom_make(data, **kw), dicom, expect)

    # MRC: every mode mrcfile writes, in both byte orders.
    def mrc_make(data, order):
        def make(_, out):
            import mrcfile
            with mrcfile.new(out) as m:
                m.set_data(data.astype(data.dtype.newbyteorder(order)))
        return make

    def mrc_read(inp):
        import mrcfile
        with mrcfile.open(inp, permissive=True) as m:
            return np.array(m.data)
    row(fam, 'mrc', 'mrcfile', 'mode 0 int8', 'mrc', mrc_make((GREY8.astype(np.int16) - 128).astype(np.int8), '<'),
        array_oracle(mrc_read))
    for mode, data in (('1 int16', (GREY16.astype(np.int32) - 32768).astype(np.int16)),
                       ('2 float32', (GREY16 / 65535.0).astype(np.float32)), ('6 uint16', GREY16),
                       ('12 float16', (GREY8 / 255.0).astype(np.float16))):
        for order in ('<', '>'):
            row(fam, 'mrc', 'mrcfile', 'mode %s %s' % (mode, 'big-endian' if order == '>' else 'little-endian'),
                'mrc', mrc_make(data, order), array_oracle(mrc_read))

    # Analyze and NIfTI pairs (nibabel), rows as stored. A little-endian
    # pair is the Analyze-7 reader's, a big-endian one the NIfTI reader's.
    def nib_make(kind, data, order='<'):
        def make(_, out):
            import nibabel
            image = getattr(nibabel, kind)(data.T[:, :, None], np.eye(4))
            if order == '>':
                image = getattr(nibabel, kind)(data.T[:, :, None].astype(data.dtype.newbyteorder('>')), np.eye(4),
                                               image.header.as_byteswapped('>'))
            nibabel.save(image, out)
        return make

    def nib_read(inp):
        import nibabel
        return np.asarray(nibabel.load(inp).dataobj)[:, :, 0].T
    for kind, order, fmt in (('AnalyzeImage', '<', 'az7'), ('Nifti1Pair', '<', 'az7'), ('Nifti1Pair', '>', 'nifti')):
        for dtype, data in (('uint8', GREY8), ('int16', (GREY16.astype(np.int32) - 32768).astype(np.int16)),
                            ('int32', GREY16.astype(np.int32) - 20000), ('float32', (GREY16 / 65535.0).astype(
                                np.float32))):
            row(fam, fmt, 'nibabel', '%s %s%s' % (kind, dtype, ' big-endian' if order == '>' else ''), 'img',
                nib_make(kind, data, order), array_oracle(nib_read))

    # VICAR and NITF through GDAL; VICAR and IPLab from ImageMagick.
    def gdal_make(driver, source, *options):
        def make(_, out):
            run(['gdal_translate', '-q', '-of', driver, *options, SRC[source], out])
        return make
    types = 'exact'
    for what, source, options, expect in (
            ('byte', 'grey.pgm', [], 'exact'), ('int32', 'grey16.pgm', ['-ot', 'Int32'], types),
            ('int16', 'grey16.pgm', ['-ot', 'Int16', '-scale', '0', '65535', '-32768', '32767'], types),
            ('float32', 'grey16.pgm', ['-ot', 'Float32'], types),
            ('3 bands', 'rgb.ppm', [], 'exact')):
        row(fam, 'vicar', 'gdal', what, 'vic', gdal_make('VICAR', source, *options), gdal_decode, expect)
    # NITF: every sample type GDAL writes, deep colour (three MONO bands),
    # blocks with pad pixels, a fourth band beside RGB (left out), colour
    # tables, NSIF, corners and comments; compressed and two-band images are
    # refused with their variant named.
    def gdal_array(data, **tiff):
        """GDAL's NITF of an array (samples last), through a TIFF it reads."""
        def make(_, out):
            import tifffile
            tmp = out + '.src.tif'
            tifffile.imwrite(tmp, data, **tiff)
            try:
                run(['gdal_translate', '-q', '-of', 'NITF', tmp, out])
            finally:
                os.remove(tmp)
        return make

    def gdal_expanded(inp, out):
        """GDAL's decode of a colour table, as the colours."""
        import tifffile
        tmp = out + '.tif'
        run(['gdal_translate', '-q', '-of', 'GTiff', '-expand', 'rgb', inp, tmp])
        a = tifffile.imread(tmp)
        os.remove(tmp)
        write_pam(out, np.moveaxis(a, 0, -1) if a.shape[0] == 3 else a)
    for what, source, options, expect in (
            ('byte', 'grey.pgm', [], 'exact'), ('rgb', 'rgb.ppm', [], 'exact'),
            ('uint16', 'grey16.pgm', ['-ot', 'UInt16'], 'exact'),
            ('int16', 'grey16.pgm', ['-ot', 'Int16', '-scale', '0', '65535', '-32768', '32767'], 'exact'),
            ('uint32', 'grey16.pgm', ['-ot', 'UInt32'], 'exact'), ('int32', 'grey16.pgm', ['-ot', 'Int32'], 'exact'),
            ('float32', 'grey16.pgm', ['-ot', 'Float32'], 'exact'),
            ('rgb uint16', 'rgb16.ppm', ['-ot', 'UInt16'], 'exact'),
            ('rgb float32', 'rgb16.ppm', ['-ot', 'Float32'], 'exact'),
            ('rgb blocks of 16', 'rgb.ppm', ['-co', 'IC=NC', '-co', 'BLOCKSIZE=16'], 'exact'),
            ('uint16 blocks of 16x8', 'grey16.pgm', ['-ot', 'UInt16', '-co', 'BLOCKXSIZE=16', '-co', 'BLOCKYSIZE=8'],
             'exact'),
            ('nsif', 'rgb.ppm', ['-co', 'FHDR=NSIF01.00'], 'exact'),
            ('corners and comments', 'grey.pgm', ['-co', 'ICORDS=G', '-co', 'ICOM=two comments'], 'exact'),
            ('jpeg', 'rgb.ppm', ['-co', 'IC=C3'], 'refuse:(IC C3)'),
            ('masked jpeg', 'rgb.ppm', ['-co', 'IC=M3', '-co', 'BLOCKSIZE=16'], 'refuse:(IC M3)'),
            ('jpeg 2000', 'rgb.ppm', ['-co', 'IC=C8'], 'refuse:(IC C8)')):
        row(fam, 'nitf', 'gdal', what, 'ntf', gdal_make('NITF', source, *options), gdal_decode, expect)
    row(fam, 'nitf', 'gdal', 'rgba', 'ntf', gdal_array(rgba8()), gdal_decode, compare='noalpha')
    # (GDAL's own decode of it does not come back through a TIFF.)
    row(fam, 'nitf', 'gdal', 'grey and alpha', 'ntf',
        gdal_array(np.dstack([GREY8, ALPHA8]), photometric='minisblack', planarconfig='contig', extrasamples=[2]),
        source_oracle('greya.pam'), 'refuse:2 bands')
    for n in (16, 256):
        pal, idx = palette(n)
        colours = np.zeros((3, 256), np.uint16)
        colours[:, :n] = pal.T.astype(np.uint16) * 257
        row(fam, 'nitf', 'gdal', 'colour table of %d' % n, 'ntf', gdal_array(idx, photometric='palette', colormap=colours),
            gdal_expanded)
    row(fam, 'vicar', im, 'grey', 'vic', cmd(im, SRC['grey.pgm'], 'VICAR:{out}'), magick_decode())
    # IPLab: ImageMagick writes three planes, grey too. Deep samples are
    # given their byte order: without -endian it keeps the source's order
    # under an "iiii" mark, and reads such a file back byte-swapped itself.
    # Its 32-bit integers and floats go under each other's type code (its
    # reader takes them the other way round): refused; its half floats go
    # under the 16-bit integer code and are left out. Depths other than 8,
    # 16, 32 and 64 it packs under the 16-bit code, too short for it (it
    # cannot read them back): cut short.
    floats = ['-define', 'quantum:format=floating-point']
    for what, source, options, expect in (
            ('grey', 'grey.pgm', [], 'exact'), ('rgb', 'rgb.ppm', [], 'exact'),
            ('grey 16-bit lsb', 'grey16.pgm', ['-endian', 'LSB'], 'exact'),
            ('grey 16-bit msb', 'grey16.pgm', ['-endian', 'MSB'], 'exact'),
            ('rgb 16-bit lsb', 'rgb16.ppm', ['-endian', 'LSB'], 'exact'),
            ('rgb 16-bit msb', 'rgb16.ppm', ['-endian', 'MSB'], 'exact'),
            ('grey 64-bit float lsb', 'grey16.pgm', floats + ['-depth', '64', '-endian', 'LSB'], 'exact'),
            ('rgb 64-bit float msb', 'rgb16.ppm', floats + ['-depth', '64', '-endian', 'MSB'], 'exact'),
            ('grey 32-bit', 'grey16.pgm', ['-depth', '32', '-endian', 'LSB'], 'refuse:32-bit samples (type 4)'),
            ('grey 32-bit float', 'grey16.pgm', floats + ['-depth', '32', '-endian', 'LSB'],
             'refuse:32-bit samples (type 3)')):
        row(fam, 'ipl2', im, what, 'ipl', cmd(im, SRC[source], *options, 'IPL:{out}'),
            magick_decode(16 if '16' in source else 8), expect)
    row(fam, 'ipl2', im, 'grey 12-bit', 'ipl', cmd(im, SRC['grey16.pgm'], '-depth', '12', 'IPL:{out}'),
        source_oracle('grey16.pgm'), 'refuse:truncated')

    # PFM: both byte orders, grey and colour; floats from 0 to 1.
    def pfm_decode(inp, out):
        run(['pfmtopam', '-maxval', '65535', inp], out)
    for endian in ('big', 'little'):
        for source in ('grey16.pgm', 'rgb16.ppm'):
            row(fam, 'pfm', 'netpbm', '%s-endian %s' % (endian, source.split('.')[0]), 'pfm',
                cmd('pamtopfm', '-endian', endian, SRC[source], stdout=True), pfm_decode)
    row(fam, 'pfm', im, 'rgb', 'pfm', cmd(im, SRC['rgb16.ppm'], 'PFM:{out}'), magick_decode(16))


# ---------------------------------------------------------------------------
# Film and rendering formats: DPX, Cineon, RLA, Maya IFF, Radiance, Alias
# PIX, MTV and SIR, from ImageMagick, oiiotool, ffmpeg and netpbm.

def ffmpeg_decode(inp, out):
    run(['ffmpeg', '-loglevel', 'error', '-y', '-i', inp, '-f', 'image2', '-c:v', 'pam', out])


def ffmpeg_make(source, *options):
    def make(_, out):
        run(['ffmpeg', '-loglevel', 'error', '-y', '-i', SRC[source], *options, '-f', 'image2', out])
    return make


def film_rows():
    fam = 'film'
    im = 'convert'
    for what, source, options in (('8-bit', 'rgb.ppm', ['-depth', '8']), ('10-bit', 'rgb16.ppm', ['-depth', '10']),
                                  ('12-bit', 'rgb16.ppm', ['-depth', '12']), ('16-bit', 'rgb16.ppm', ['-depth', '16']),
                                  ('16-bit lsb', 'rgb16.ppm', ['-depth', '16', '-endian', 'LSB']),
                                  ('10-bit grey', 'grey16.pgm', ['-depth', '10']),
                                  ('rgba 8-bit', 'rgba.pam', ['-depth', '8'])):
        row(fam, 'dpx', im, what, 'dpx', cmd(im, SRC[source], *options, 'DPX:{out}'), magick_decode(16))
    for depth, what, data in (('uint8', 'rgb', RGB8), ('uint10', 'rgb', RGB16), ('uint12', 'rgb', RGB16),
                              ('uint16', 'rgb', RGB16), ('uint16', 'rgba', np.dstack([RGB16, ALPHA16])),
                              ('uint10', 'grey', GREY16)):
        row(fam, 'dpx', 'oiiotool', '%s %s' % (depth, what), 'dpx', oiio_make(data, '-d', depth), oiio_stored)
    row(fam, 'cin', im, '10-bit log', 'cin', cmd(im, SRC['rgb16.ppm'], 'CIN:{out}'), oiio_decode)
    for depth, what, data, expect in (
            ('uint8', 'rgb', RGB8, 'exact'), ('uint8', 'rgba', rgba8(), 'exact'), ('uint16', 'rgb', RGB16, 'exact'),
            ('float', 'rgb', (RGB16 / 65535.0).astype(np.float32), 'psnr'), ('uint8', 'grey', GREY8, 'exact')):
        row(fam, 'rla', 'oiiotool', '%s %s' % (depth, what), 'rla', oiio_make(data, '-d', depth), oiio_decode, expect,
            'premul' if what == 'rgba' else '')
    # OpenImageIO's Maya IFF writer tiles what its reader reads back as black
    # at this size; the picture it was given stands in (the coder is lossless).
    for depth, what, data in (('uint8', 'rgb', RGB8), ('uint8', 'rgba', rgba8()), ('uint16', 'rgb', RGB16)):
        row(fam, 'tdi', 'oiiotool', 'maya iff %s %s' % (depth, what), 'iff',
            oiio_make(data, '-d', depth, '--tile', '64', '64'), array_oracle(lambda _, data=data: data), 'exact',
            'premul' if what == 'rgba' else '')
    row(fam, 'rad', 'oiiotool', 'radiance rgbe', 'rad', oiio_make((RGB16 / 65535.0).astype(np.float32), ext='.hdr'),
        oiio_decode, 'psnr')
    for fmt, source in (('rgb24', 'rgb.ppm'), ('gray', 'grey.pgm')):
        row(fam, 'alias', 'ffmpeg', 'alias pix %s' % fmt, 'pix',
            ffmpeg_make(source, '-c:v', 'alias_pix', '-pix_fmt', fmt), ffmpeg_decode)
    row(fam, 'mtv', im, 'rgb', 'mtv', cmd(im, SRC['rgb.ppm'], 'MTV:{out}'), magick_decode())
    row(fam, 'sir', 'netpbm', 'rgb', 'sir', cmd('pnmtosir', SRC['rgb.ppm'], stdout=True), netpbm('sirtopnm'),
        'refuse:Colour pictures not read')
    # sirtopnm reads pnmtosir's grey rows two pixels late; the picture given stands in.
    row(fam, 'sir', 'netpbm', 'grey', 'sir', cmd('pnmtosir', SRC['grey.pgm'], stdout=True), source_oracle('grey.pgm'))


# ---------------------------------------------------------------------------
# Document and fax formats: raw Group 3 (pbmtog3), CALS and MRF.

def document_rows():
    fam = 'document'
    for what, options in (('fixed width', []), ('own width', ['-nofixedwidth']),
                          ('reversed bits', ['-nofixedwidth', '-reversebits']), ('byte-aligned lines', ['-align8'])):
        reader = ['g3topbm'] + (['-reversebits'] if '-reversebits' in options else [])
        row(fam, 'fax', 'netpbm', 'g3 %s' % what, 'g3', cmd('pbmtog3', *options, SRC['bw.pbm'], stdout=True),
            netpbm(*reader))
    row(fam, 'cals', 'convert', 'cals', 'cal', cmd('convert', SRC['bw.pbm'], 'CALS:{out}'), magick_decode())
    row(fam, 'fax', 'convert', 'g3 fax', 'g3', cmd('convert', SRC['bw.pbm'], 'FAX:{out}'), netpbm('g3topbm'))
    row(fam, 'mrf', 'netpbm', 'mrf', 'mrf', cmd('pbmtomrf', SRC['bw.pbm'], stdout=True), netpbm('mrftopbm'))


# ---------------------------------------------------------------------------
# Home-computer screens of fixed sizes: Degas, NEOchrome, Spectrum 512,
# MacPaint, LSS16, HRZ and PFS Art.

def screen(width, height, colours):
    """A picture of the screen's size in that many colours (0: bilevel)."""
    yy, xx = np.mgrid[0:height, 0:width]
    if colours == 0:
        return (((xx // 3 + yy // 2) % 2) ^ ((xx * 7 + yy * 3) % 11 == 0)).astype(np.uint8)
    pal, _ = palette(colours)
    return pal[(xx // 5 + yy // 3 + (xx * yy) % 7) % colours]


def screen_source(name, width, height, colours):
    path = os.path.join(OUT, 'src', name)
    if not os.path.exists(path):
        picture = screen(width, height, colours)
        (write_pbm if colours == 0 else write_pnm)(path, picture)
    return path


def homecomputer_rows():
    fam = 'homecomputer'

    def made(fmt, variant, ext, writer, size, colours, reader, prefix=None, stdin=False, expect='exact', compare=''):
        # Written here, before the tools' threads start: several tools share it.
        source = screen_source('screen_%dx%d_%d.%s' % (size + (colours, 'pbm' if colours == 0 else 'ppm')), *size,
                               colours)

        def make(_, out):
            if prefix:
                run(['convert', source, '%s:%s' % (prefix, out)])
            else:
                run([*writer] + ([] if stdin else [source]), out, source if stdin else None)
        row(fam, fmt, writer[0] if writer else 'convert', variant, ext, make, reader, expect, compare)
    made('degas', 'pi1 low resolution', 'pi1', ['ppmtopi1'], (320, 200), 16, netpbm('pi1toppm'))
    made('degas', 'pi3 high resolution', 'pi3', ['pbmtopi3'], (640, 400), 0, netpbm('pi3topbm'))
    made('neo', 'neochrome', 'neo', ['ppmtoneo'], (320, 200), 16, netpbm('neotoppm'))
    made('spu', 'spectrum 512', 'spu', ['ppmtospu'], (320, 200), 16, netpbm('sputoppm'), stdin=True)
    made('mac', 'macpaint', 'mac', ['pbmtomacp'], (576, 720), 0, netpbm('macptopbm'))
    # Both keep 6 bits a channel.
    made('lss', 'lss16', 'lss', ['ppmtolss16'], (W, H), 16, cmd('lss16toppm', stdin='{in}', stdout=True),
         stdin=True, compare='bits=6')
    made('hrz', 'hrz', 'hrz', [], (256, 240), 16, magick_decode(), prefix='HRZ', compare='bits=6')
    # ImageMagick pads the rows to 16-bit words: 37 pixels take 6 bytes.
    made('pfs', 'pfs art', 'art', [], (W, H), 0, magick_decode(), prefix='ART')


# ---------------------------------------------------------------------------
# Handheld, desktop, game, camera and embedded formats: Palm image viewer
# databases, Nokia logos and OTA bitmaps, Wireless Bitmaps, Microsoft
# Paint, the HDR coder's Radiance files, BLP textures, Photo CD and MPO.

def source_oracle(source):
    """The picture the tool was given, for lossless writers that have no
    reader of their own."""
    def oracle(_, out):
        a, m = read_pnm(SRC[source])
        write_pam(out, (a * 255 // m).astype(np.uint8) if m != 255 else a)
    return oracle


def handheld_rows():
    fam = 'handheld'
    for what, options, source in (('bilevel', ['-uncompressed'], 'bw.pbm'),
                                  ('bilevel compressed', ['-compressed'], 'bw.pbm'),
                                  ('grey 2-bit', ['-uncompressed'], 'grey.pgm'),
                                  ('grey 4-bit', ['-4depth', '-compressed'], 'grey.pgm')):
        def make(_, out, options=options, source=source):
            quantised = out + '.in.pgm'
            if source == 'grey.pgm':
                run(['pamdepth', '15' if '-4depth' in options else '3', SRC[source]], quantised)
            run(['pamtopdbimg', *options, quantised if source == 'grey.pgm' else SRC[source]], out)
            if os.path.exists(quantised):
                os.remove(quantised)
        row(fam, 'palm', 'netpbm', 'pdb image viewer %s' % what, 'pdb', make, netpbm('pdbimgtopam'))
    row(fam, 'palm', 'convert', 'pdb image viewer', 'pdb', cmd('convert', SRC['grey.pgm'], 'PDB:{out}'),
        magick_decode())
    for fmt in ('NGG', 'NOL'):
        row(fam, fmt.lower(), 'netpbm', 'pbmtonokia %s' % fmt, fmt.lower(),
            cmd('pbmtonokia', '-fmt', fmt, SRC['bw.pbm'], stdout=True), source_oracle('bw.pbm'))
    # Shown in the phone's own two colours: held by which pixels are dark.
    row(fam, 'otb', 'convert', 'ota bitmap', 'otb', cmd('convert', SRC['bw.pbm'], 'OTB:{out}'), magick_decode(),
        'exact', 'two-levels')


def desktop_rows():
    fam = 'desktop'
    row(fam, 'wbmp', 'netpbm', 'wbmp', 'wbmp', cmd('pbmtowbmp', SRC['bw.pbm'], stdout=True), netpbm('wbmptopbm'))
    row(fam, 'wbmp', 'convert', 'wbmp', 'wbmp', cmd('convert', SRC['bw.pbm'], 'WBMP:{out}'), magick_decode())
    row(fam, 'msp', 'pillow', 'msp version 2', 'msp', pil_save(BW.astype(bool), '1', 'MSP'), pil_decode)
    # The HDRI reader shows linear light as it is stored; OpenImageIO reads
    # the samples so (ImageMagick shows them through the sRGB curve).
    row(fam, 'hdri', 'convert', 'radiance rgbe', 'hdr', cmd('convert', SRC['rgb16.ppm'], 'HDR:{out}'), oiio_decode)
    row(fam, 'icns', 'pillow', 'icns', 'icns', pil_save(lambda: pil_square(), None, 'ICNS'), pil_decode)


def pil_square():
    from PIL import Image
    return Image.fromarray(np.asarray(Image.fromarray(rgba8(), 'RGBA').resize((32, 32))), 'RGBA')


def game_rows():
    fam = 'game'
    row(fam, 'blp', 'pillow', 'blp2 palette', 'blp', pil_save(lambda: pil_palette(256), None, 'BLP'), pil_decode)
    row(fam, 'blp', 'pillow', 'blp1 palette', 'blp',
        pil_save(lambda: pil_palette(256), None, 'BLP', blp_version='BLP1'),
        pil_decode, 'refuse:palette BLP1 textures not read')


def camera_rows():
    row('camera', 'stx', 'netpbm', 'sbig ccd', 'stx', cmd('pgmtosbig', SRC['grey16.pgm'], stdout=True),
        netpbm('sbigtopgm'), 'exact', 'levels')

    # ST-4 frames are 192 x 165.
    frame = os.path.join(OUT, 'src', 'st4.pgm')
    yy, xx = np.mgrid[0:165, 0:192]
    write_pnm(frame, ((xx * 3 + yy * 5 + (xx * yy) % 13) % 256).astype(np.uint8))
    row('camera', 'st4', 'netpbm', 'sbig st-4', 'st4', cmd('pgmtost4', frame, stdout=True), netpbm('st4topgm'))


def embedded_rows():
    def make(_, out):
        from PIL import Image
        first = Image.fromarray(RGB8, 'RGB')
        first.save(out, 'MPO', save_all=True, append_images=[first.transpose(Image.Transpose.FLIP_LEFT_RIGHT)])
    row('embedded', 'mpo', 'pillow', 'two pictures', 'mpo', make, pil_decode, 'psnr')


# netpbm's TIFF writers: palette depths, photometrics, codecs, fill orders,
# strips; CMYK. netpbm's own reader decodes them (row by row: its default
# road goes through 8 bits); ImageMagick keeps CMYK as inks.

def netpbm_tiff_rows():
    fam = 'tiff'
    tifftopnm = netpbm('tifftopnm', '-byrow')
    for what, options, source in (('palette 1-bit', ['-indexbits', '1'], 'pal2.ppm'),
                                  ('palette 2-bit', ['-indexbits', '1,2'], 'pal4.ppm'),
                                  ('palette 4-bit', ['-indexbits', '1,2,4'], 'pal16.ppm'),
                                  ('palette 8-bit', [], 'pal256.ppm'), ('grey miniswhite', ['-miniswhite'], 'grey.pgm'),
                                  ('grey 16-bit', [], 'grey16.pgm'), ('rgb 16-bit', [], 'rgb16.ppm'),
                                  ('rgb lzw predictor', ['-lzw', '-predictor', '2'], 'rgb.ppm'),
                                  ('rgb packbits', ['-packbits'], 'rgb.ppm'), ('rgb flate', ['-flate'], 'rgb.ppm'),
                                  ('rgb adobe flate', ['-adobeflate'], 'rgb.ppm'),
                                  ('rgb strips of 2', ['-rowsperstrip', '2'], 'rgb.ppm'),
                                  ('rgb from grey', ['-truecolor'], 'grey.pgm'),
                                  ('bilevel g3 2d', ['-g3', '-2d'], 'bw.pbm'),
                                  ('bilevel g4 lsb2msb', ['-g4', '-lsb2msb'], 'bw.pbm'),
                                  ('bilevel fill', ['-g3', '-fill'], 'bw.pbm')):
        row(fam, 'tiff', 'pamtotiff', what, 'tif', cmd('pamtotiff', *options, SRC[source], stdout=True), tifftopnm)
    row(fam, 'tiff', 'pamtotiff', 'rgba', 'tif', cmd('pamtotiff', SRC['rgba.pam'], stdout=True),
        netpbm_alpha('tifftopnm', '-byrow'))
    for what, options in (('cmyk', []), ('cmyk lzw predictor', ['-lzw', '-predictor', '2']),
                          ('cmyk packbits', ['-packbits'])):
        row(fam, 'tiff', 'pnmtotiffcmyk', what, 'tif', cmd('pnmtotiffcmyk', *options, SRC['rgb.ppm'], stdout=True),
            magick_decode())


# ---------------------------------------------------------------------------
# Formats of the outside engines that Pillow writes: WebP and JPEG 2000.

def external_rows():
    fam = 'external'
    for what, data, mode, kw, expect in (
            ('lossless rgb', RGB8, 'RGB', {'lossless': True}, 'exact'),
            ('lossless rgba', rgba8(), 'RGBA', {'lossless': True}, 'exact'),
            ('lossy rgb', RGB8, 'RGB', {'quality': 90}, 'psnr'),
            ('lossy rgba', rgba8(), 'RGBA', {'quality': 90}, 'psnr')):
        row(fam, 'webp', 'pillow', what, 'webp', pil_save(data, mode, 'WEBP', **kw), pil_decode, expect,
            'premul' if mode == 'RGBA' and expect == 'exact' else '')
    for what, data, mode, kw, expect in (
            ('jp2 reversible rgb', RGB8, 'RGB', {'irreversible': False}, 'exact'),
            ('jp2 reversible grey', GREY8, 'L', {'irreversible': False}, 'exact'),
            ('jp2 reversible rgba', rgba8(), 'RGBA', {'irreversible': False}, 'exact'),
            ('jp2 reversible grey 16-bit', GREY16, 'I;16', {'irreversible': False}, 'exact'),
            ('jp2 irreversible rgb', RGB8, 'RGB', {'irreversible': True, 'quality_mode': 'dB',
                                                   'quality_layers': [45]}, 'psnr'),
            ('j2k codestream', RGB8, 'RGB', {'irreversible': False, 'no_jp2': True}, 'exact'),
            ('jp2 tiles of 16', RGB8, 'RGB', {'irreversible': False, 'tile_size': (16, 16)}, 'exact')):
        row(fam, 'jp2', 'pillow', what, 'j2k' if kw.get('no_jp2') else 'jp2', pil_save(data, mode, 'JPEG2000', **kw),
            pil_decode, expect)


SRC = {}


# ---------------------------------------------------------------------------

FAMILIES = {'tiff': lambda: (tiff_rows(), netpbm_tiff_rows()), 'general': general_rows,
            'workstation': workstation_rows, 'jpeg': jpeg_rows,
            'science': science_rows, 'film': film_rows, 'document': document_rows,
            'homecomputer': homecomputer_rows, 'handheld': handheld_rows, 'desktop': desktop_rows, 'game': game_rows,
            'camera': camera_rows, 'embedded': embedded_rows, 'external': external_rows}


class Batch:
    """Steps a slow-starting tool runs together: a make step returns one
    with its arguments, and every row of the tool's thread shares one run."""
    def __init__(self, args, after=None):
        self.args, self.after = args, after


def guarded(r, step):
    """Runs a row's step; a missing tool or module, or the tool's failure,
    goes to the row's note. Returns the step's result."""
    try:
        return step()
    except FileNotFoundError as e:
        r.note = 'missing:%s' % os.path.basename(str(e.filename or r.tool))
    except ModuleNotFoundError as e:
        r.note = 'missing:%s' % e.name
    except Exception as e:  # the tool's own words go to the manifest
        r.note = 'failed:%s' % ' '.join(str(e).split())[:300]
    return None


def make_rows(rows):
    """One tool's rows in turn: the variants, one shared run of the batched
    steps, then the decodes."""
    batches = []
    for r in rows:
        r.file = r.stem + '.' + r.ext
        r.oracle_file = r.stem + '.oracle'
        made = guarded(r, lambda r=r: r.make('', os.path.join(OUT, r.file)))
        if isinstance(made, Batch):
            batches.append((r, made))
    if batches:
        args = [a for _, b in batches for a in b.args]
        done = guarded(batches[0][0], lambda: run([rows[0].tool, *args]) or True)
        for r, b in batches:
            if not done:
                r.note = batches[0][0].note
            elif b.after:
                guarded(r, b.after)
    for r in rows:
        if not r.note:
            guarded(r, lambda r=r: r.oracle(os.path.join(OUT, r.file), os.path.join(OUT, r.oracle_file)))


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
    threads = [threading.Thread(target=make_rows, args=(rows,)) for rows in by_tool.values()]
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
