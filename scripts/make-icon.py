#!/usr/bin/python3
"""Draws the program's icon: two photos on a blue-green tile, the front one
turned into a warm print by a round arrow. Everything is computed here (no
fonts, no outside pictures), so the output is the same on every run. The
window shows it, and the build scales it to the desktop's icon sizes.

    /usr/bin/python3 scripts/make-icon.py resources/window/tarvel-small_brs.png
"""
import math
import sys

from drawing import lay, mix, png, render

SIZE = 256
SAMPLES = 4  # per axis, for smooth edges


def rounded_box(px, py, hw, hh, radius):
    """Signed distance to a box of half sizes hw, hh with rounded corners."""
    qx, qy = abs(px) - (hw - radius), abs(py) - (hh - radius)
    return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - radius


def tile(x, y):
    """The tile's colour, or None outside it."""
    if rounded_box(x - SIZE / 2, y - SIZE / 2, 120, 120, 44) > 0:
        return None
    v = y / SIZE
    colour = mix((0.10, 0.30, 0.46), (0.10, 0.52, 0.52), v)
    band = math.exp(-((x * 0.6 - y * 0.35 - 10) / 60.0) ** 2)
    return mix(colour, (0.55, 0.78, 0.86), 0.20 * band)


def landscape(u, v, warm):
    """A small scene in card coordinates 0..1: sky, sun, hills, meadow."""
    r, g, b = 0.45 + 0.3 * v, 0.65 + 0.2 * v, 0.95 - 0.05 * v
    if math.hypot(u - 0.72, v - 0.30) < 0.14:
        r, g, b = 1.0, 0.88, 0.42
    if v > 0.56 + 0.08 * math.sin(u * 7.0):
        r, g, b = 0.32, 0.45, 0.60
    if v > 0.70 + 0.06 * math.sin(u * 4.5 + 1.2):
        r, g, b = 0.30, 0.62, 0.24
    if warm:
        grey = 0.3 * r + 0.59 * g + 0.11 * b
        r, g, b = min(1.0, grey * 1.25 + 0.10), grey + 0.03, grey * 0.70
    return r, g, b


def card(x, y, cx, cy, w, h, angle, warm, dim):
    """A tilted photo with a white border: its colour at (x, y) or None, and
    the strength of its shadow there."""
    c, s = math.cos(angle), math.sin(angle)
    dx, dy = x - cx, y - cy
    lx, ly = dx * c + dy * s, -dx * s + dy * c
    hw, hh = w / 2, h / 2
    shadow = 0.0
    for grow, weight in ((6.0, 0.10), (3.0, 0.12), (0.0, 0.16)):
        if rounded_box(lx - 5, ly - 7, hw + grow, hh + grow, 8 + grow) <= 0:
            shadow += weight
    if rounded_box(lx, ly, hw, hh, 8) > 0:
        return None, shadow
    border = 11.0
    if abs(lx) > hw - border or abs(ly) > hh - border:
        colour = (0.97, 0.97, 0.95)
    else:
        colour = landscape((lx + hw - border) / (w - 2 * border), (ly + hh - border) / (h - 2 * border), warm)
    if dim:
        colour = tuple(v * 0.82 for v in colour)
    return colour, shadow


def arrow(x, y):
    """A round arrow at the lower right: most of a ring with a head."""
    cx, cy, radius, width = 184, 186, 34, 15
    d = math.hypot(x - cx, y - cy)
    a = math.atan2(y - cy, x - cx)
    on_ring = abs(d - radius) <= width / 2 and not (-2.2 < a < -1.0)
    # The head points along the ring where it ends, at the top.
    hx, hy = cx + radius * math.cos(-1.0), cy + radius * math.sin(-1.0)
    tx, ty = -math.sin(-1.0), math.cos(-1.0)  # along the ring, clockwise
    ux, uy = x - hx, y - hy
    along, across = ux * -tx + uy * -ty, ux * ty - uy * tx
    head = 0 <= along <= 26 and abs(across) <= 22 * (1 - along / 26)
    return on_ring or head


def pixel(x, y):
    """Red, green, blue and coverage (0 or 1) of one sample."""
    colour = tile(x, y)
    if colour is None:
        return (0.0, 0.0, 0.0), 0.0
    for args in ((112, 104, 132, 100, -0.22, False, True), (128, 128, 140, 106, 0.06, True, False)):
        colour = lay(colour, *card(x, y, *args))
    if arrow(x, y):
        colour = (0.98, 0.76, 0.26)
    return colour, 1.0


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(sys.argv[1], "wb") as out:
        out.write(png(SIZE, SIZE, render(pixel, SIZE, SIZE, SAMPLES, alpha=True), alpha=True))
    return 0


if __name__ == "__main__":
    sys.exit(main())
