#!/usr/bin/env python3
"""Draws the ribbon's pictures (public/icons/ribbon/*.png, 64 px, shown at
32) and the title bar's logo (public/icons/cg_header_logo.png): a rounded
tile in the button's colour with a white sign. Run once; the outputs are
committed."""
import math, os, struct, zlib

SIZE = 64

def seg(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - (ax + t * vx), py - (ay + t * vy))

def strokes(lines, w=0.06):
    return lambda x, y: any(seg(x, y, *l) < w for l in lines)

def ring(cx, cy, r, w=0.06):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) < w

def disc(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) < r

def union(*fs):
    return lambda x, y: any(f(x, y) for f in fs)

def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1

def outline(x0, y0, x1, y1, w=0.06):
    return strokes([(x0, y0, x1, y0), (x1, y0, x1, y1), (x1, y1, x0, y1), (x0, y1, x0, y0)], w)

def gear(x, y):
    d = math.hypot(x - 0.5, y - 0.5)
    a = math.atan2(y - 0.5, x - 0.5)
    teeth = 0.27 + 0.05 * (1 if math.cos(8 * a) > 0 else -1)
    return 0.1 < d < teeth

SIGNS = {
    "new_archive": union(outline(0.3, 0.22, 0.7, 0.78), strokes([(0.5, 0.38, 0.5, 0.62), (0.38, 0.5, 0.62, 0.5)])),
    "open_archive": union(
        strokes([(0.22, 0.3, 0.42, 0.3), (0.42, 0.3, 0.48, 0.38), (0.48, 0.38, 0.78, 0.38)]),
        outline(0.22, 0.38, 0.78, 0.74),
    ),
    "add_files": strokes([(0.5, 0.25, 0.5, 0.75), (0.25, 0.5, 0.75, 0.5)], 0.075),
    "extract": union(
        strokes([(0.5, 0.22, 0.5, 0.6), (0.34, 0.45, 0.5, 0.61), (0.66, 0.45, 0.5, 0.61)]),
        strokes([(0.25, 0.72, 0.75, 0.72)]),
    ),
    "verify": strokes([(0.28, 0.52, 0.44, 0.68), (0.44, 0.68, 0.74, 0.34)], 0.075),
    "sfx": union(outline(0.26, 0.3, 0.74, 0.72), strokes([(0.26, 0.42, 0.74, 0.42)]), disc(0.5, 0.58, 0.06)),
    "settings": gear,
    "docs": union(
        outline(0.26, 0.24, 0.74, 0.76),
        strokes([(0.36, 0.4, 0.64, 0.4), (0.36, 0.52, 0.64, 0.52), (0.36, 0.64, 0.56, 0.64)], 0.04),
    ),
    "support": union(
        lambda x, y: ring(0.5, 0.52, 0.22)(x, y) and y < 0.55,
        rect(0.24, 0.5, 0.33, 0.68),
        rect(0.67, 0.5, 0.76, 0.68),
    ),
    "about": union(disc(0.5, 0.3, 0.06), strokes([(0.5, 0.44, 0.5, 0.74)], 0.07)),
    # a speed gauge: the upper arc and its needle
    "benchmark": union(
        lambda x, y: ring(0.5, 0.6, 0.26)(x, y) and y < 0.62,
        strokes([(0.5, 0.6, 0.66, 0.4)], 0.05),
        disc(0.5, 0.6, 0.06),
    ),
}
COLOURS = {
    "new_archive": (37, 99, 235),
    "open_archive": (245, 158, 11),
    "add_files": (16, 185, 129),
    "extract": (14, 165, 233),
    "verify": (16, 185, 129),
    "sfx": (124, 58, 237),
    "settings": (100, 116, 139),
    "docs": (37, 99, 235),
    "support": (236, 72, 153),
    "about": (14, 165, 233),
    "benchmark": (245, 158, 11),
}

def draw(sign, colour, size=SIZE):
    px = bytearray()
    r = size * 0.22
    for y in range(size):
        px.append(0)
        for x in range(size):
            dx = max(r - (x + 0.5), 0, (x + 0.5) - (size - r))
            dy = max(r - (y + 0.5), 0, (y + 0.5) - (size - r))
            a = max(0.0, min(1.0, r - math.hypot(dx, dy) + 0.5))
            # four samples a pixel smooth the sign's edges
            hits = sum(sign((x + ox) / size, (y + oy) / size) for ox in (0.25, 0.75) for oy in (0.25, 0.75)) / 4
            c = [int(v + (255 - v) * hits) for v in colour]
            px += bytes((*c, int(a * 255)))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(px), 9)) + chunk(b"IEND", b"")

base = os.path.join(os.path.dirname(__file__), "..", "public", "icons")
os.makedirs(os.path.join(base, "ribbon"), exist_ok=True)
for name, sign in SIGNS.items():
    with open(os.path.join(base, "ribbon", name + ".png"), "wb") as f:
        f.write(draw(sign, COLOURS[name]))
vault = union(ring(0.5, 0.5, 0.24, 0.045), rect(0.3, 0.46, 0.7, 0.54), disc(0.5, 0.5, 0.07))
with open(os.path.join(base, "cg_header_logo.png"), "wb") as f:
    f.write(draw(vault, (37, 99, 235)))
