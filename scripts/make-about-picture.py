#!/usr/bin/python3
"""Draws the About tab's picture: a stack of photos going through an arrow
into one converted print, on a blue-green band. Everything is computed here
(no fonts, no outside pictures), so the output is the same on every run.

    /usr/bin/python3 scripts/make-about-picture.py resources/window/about_img_brs.png
"""
import math
import sys

from drawing import lay, mix, png, render

WIDTH, HEIGHT = 180, 320
SAMPLES = 4  # per axis, for smooth edges


def background(x, y):
    v = y / HEIGHT
    colour = mix((0.10, 0.22, 0.36), (0.13, 0.46, 0.47), v)
    # A soft diagonal band of light.
    band = math.exp(-((x * 0.6 - y * 0.35 + 20) / 38.0) ** 2)
    return mix(colour, (0.55, 0.75, 0.85), 0.18 * band)


def landscape(u, v, tone):
    """A small scene in card coordinates 0..1: sky, sun, hills, meadow."""
    r, g, b = 0.45 + 0.3 * v, 0.65 + 0.2 * v, 0.95 - 0.05 * v
    if math.hypot(u - 0.74, (v - 0.28) * 0.75) < 0.11:
        r, g, b = 1.0, 0.88, 0.42
    if v > 0.55 + 0.08 * math.sin(u * 8.0):
        r, g, b = 0.32, 0.45, 0.58
    if v > 0.68 + 0.07 * math.sin(u * 4.5 + 1.2):
        r, g, b = 0.30, 0.62, 0.24
    if tone == "warm":  # the converted print: warmer and brighter
        grey = 0.3 * r + 0.59 * g + 0.11 * b
        r, g, b = min(1.0, grey * 1.25 + 0.08), grey * 1.0 + 0.02, grey * 0.72
    elif tone == "dim":
        r, g, b = r * 0.82, g * 0.82, b * 0.86
    return r, g, b


def card(x, y, cx, cy, w, h, angle, tone):
    """The colour of a tilted photo with a white border and a shadow at
    (x, y), or None outside it; second value is the shadow strength."""
    c, s = math.cos(angle), math.sin(angle)
    dx, dy = x - cx, y - cy
    lx, ly = dx * c + dy * s, -dx * s + dy * c
    hw, hh, radius = w / 2, h / 2, 3.0

    def inside(px, py, grow=0.0):
        qx, qy = abs(px) - (hw - radius + grow), abs(py) - (hh - radius + grow)
        return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - radius <= 0

    shadow = 0.0
    sx, sy = lx - 3, ly - 4
    for grow, weight in ((3.0, 0.12), (1.5, 0.12), (0.0, 0.16)):
        if inside(sx, sy, grow):
            shadow += weight
    if not inside(lx, ly):
        return None, shadow
    border = 6.0
    if abs(lx) > hw - border or abs(ly) > hh - border:
        return (0.97, 0.97, 0.95), shadow
    u = (lx + hw - border) / (w - 2 * border)
    v = (ly + hh - border) / (h - 2 * border)
    return landscape(u, v, tone), shadow


def arrow(x, y):
    """A broad downward arrow between the stack and the print."""
    cx, top, neck, tip = WIDTH / 2, 150, 176, 200
    if top <= y <= neck and abs(x - cx) <= 12:
        return True
    return neck <= y <= tip and abs(x - cx) <= 28 * (tip - y) / (tip - neck)


CARDS = (
    (74, 86, 92, 70, -0.20, "dim"),
    (98, 80, 92, 70, 0.14, "dim"),
    (88, 96, 96, 72, -0.03, "plain"),
)
PRINT = (90, 262, 118, 88, 0.0, "warm")


def pixel(x, y):
    colour = background(x, y)
    for card_args in CARDS:
        colour = lay(colour, *card(x, y, *card_args))
    if arrow(x, y):
        colour = (0.98, 0.78, 0.30)
    colour = lay(colour, *card(x, y, *PRINT))
    return colour


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(sys.argv[1], "wb") as out:
        out.write(png(WIDTH, HEIGHT, render(pixel, WIDTH, HEIGHT, SAMPLES)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
