"""What the scripts that draw the program's own pictures share: a supersampled
render of a pixel function and the PNG file around it. Nothing but the
standard library, so every run gives the same bytes."""
import struct
import zlib


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def lay(colour, found, shadow):
    """colour darkened by a shadow's strength, under a shape's own colour
    where the shape is (found is None outside it)."""
    colour = mix(colour, (0.0, 0.0, 0.0), shadow)
    return found if found else colour


def render(pixel, width, height, samples, alpha=False):
    """The picture's rows for a PNG: pixel(x, y) gives red, green and blue
    from 0 to 1 at a point, or with alpha those and the point's coverage
    (0 to 1); samples per axis smooth the edges. Colours are kept apart from
    coverage, so edges keep their hue."""
    rows = []
    step = 1.0 / samples
    n = samples * samples
    for y in range(height):
        row = bytearray([0])  # filter type: none
        for x in range(width):
            acc = [0.0, 0.0, 0.0]
            cover = 0.0
            for j in range(samples):
                for i in range(samples):
                    found = pixel(x + (i + 0.5) * step, y + (j + 0.5) * step)
                    (r, g, b), a = found if alpha else (found, 1.0)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    cover += a
            rgb = [v / cover if cover else 0.0 for v in acc]
            row += bytes(max(0, min(255, round(v * 255))) for v in rgb)
            if alpha:
                row.append(max(0, min(255, round(cover / n * 255))))
        rows.append(bytes(row))
    return b"".join(rows)


def png(width, height, data, alpha=False):
    """A PNG file of 8-bit RGB (or RGBA) rows as render gives them."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(data, 9)) + chunk(b"IEND", b""))
