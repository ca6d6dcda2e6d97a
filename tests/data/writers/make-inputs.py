#!/usr/bin/python3
# Makes the writer matrix's inputs in this folder: odd-sized pictures of every
# kind a writer meets, drawn with Pillow and ImageMagick (Debian's
# /usr/bin/convert), and multi-page TIFF files mixing kinds and sizes.
# Run it from anywhere: python3 tests/data/writers/make-inputs.py
import os
import subprocess

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 23, 13


def out(name):
    return os.path.join(HERE, name)


def colour(x, y):
    # Colour that changes along both sides, so that shifted rows show.
    return ((x * 11) % 256, (y * 19) % 256, ((x + y) * 37) % 256)


def palette_picture(name, entries, cleared):
    # entries colours; the last `cleared` of them fully transparent; the
    # right third of the picture uses only those.
    im = Image.new("P", (W, H))
    pal = []
    for i in range(entries):
        pal += [(i * 37) % 256, (i * 91) % 256, (i * 53 + 40) % 256]
    im.putpalette(pal)
    opaque = entries - cleared
    px = []
    for y in range(H):
        for x in range(W):
            if x >= 2 * W // 3:
                px.append(opaque + (x + y) % cleared)
            else:
                px.append((x // 2 + y * 3) % opaque)
    im.putdata(px)
    im.save(out(name), transparency=bytes([255] * opaque + [0] * cleared))


def rgba_picture():
    # Clear on the left, half transparent in the middle, opaque on the right.
    im = Image.new("RGBA", (W, H))
    im.putdata([colour(x, y) + ((0 if x < 6 else 128 if x < 12 else 255),) for y in range(H) for x in range(W)])
    return im


def main():
    rgb = Image.new("RGB", (W, H))
    rgb.putdata([colour(x, y) for y in range(H) for x in range(W)])
    rgb.save(out("rgb.png"))
    rgba_picture().save(out("rgba.png"))
    grey = rgb.convert("L")
    grey.save(out("grey.png"))
    la = rgba_picture().convert("LA")
    la.save(out("greyalpha.png"))
    rgb.convert("1").save(out("bilevel.png"))
    palette_picture("palette-clear1.png", 16, 1)
    palette_picture("palette-clear2.png", 16, 2)
    palette_picture("palette-clear16.png", 64, 16)
    # 16 bits a sample and CMYK through ImageMagick.
    subprocess.run(["/usr/bin/convert", out("rgb.png"), "-depth", "16", "-evaluate", "add", "37",
                    "PNG48:" + out("rgb16.png")], check=True)
    subprocess.run(["/usr/bin/convert", out("rgb.png"), "-colorspace", "CMYK", "-depth", "8", "-compress", "lzw",
                    out("cmyk.tif")], check=True)
    # Page mixes.
    small = Image.new("RGB", (11, 7))
    small.putdata([colour(x * 3, y * 2) for y in range(7) for x in range(11)])
    small.save(out("small.png"))
    mixes = {
        "mix-grey-colour.tif": ["grey.png", "rgb.png"],
        "mix-colour-grey.tif": ["rgb.png", "grey.png"],
        "mix-opaque-transparent.tif": ["rgb.png", "rgba.png"],
        "mix-sizes.tif": ["rgb.png", "small.png"],
    }
    for name, pages in mixes.items():
        subprocess.run(["/usr/bin/convert"] + [out(p) for p in pages] +
                       ["-depth", "8", "-compress", "lzw", "-define", "tiff:alpha=unassociated", out(name)],
                       check=True)
    os.remove(out("small.png"))


main()
