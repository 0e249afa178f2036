#!/usr/bin/env python3
"""Draws the program icon: public/icons/icon.png (512 px) and icon.ico
(PNG images of 16 to 256 px). Run once; the outputs are committed."""
import math, os, struct, zlib

def draw(size):
    px = bytearray()
    r = size * 0.22          # corner radius of the tile
    for y in range(size):
        px.append(0)          # PNG filter: none
        for x in range(size):
            fx, fy = (x + 0.5) / size, (y + 0.5) / size
            # rounded-square coverage, with a one-pixel soft edge
            dx = max(r - (x + 0.5), 0, (x + 0.5) - (size - r))
            dy = max(r - (y + 0.5), 0, (y + 0.5) - (size - r))
            edge = r - math.hypot(dx, dy)
            a = max(0.0, min(1.0, edge + 0.5))
            # diagonal blue gradient
            t = (fx + fy) / 2
            cr, cg, cb = 37 + (14 - 37) * t, 99 + (165 - 99) * t, 235 + (233 - 235) * t
            # white vault: a ring with a bar through its middle
            d = math.hypot(fx - 0.5, fy - 0.5)
            ring = abs(d - 0.24) < 0.045
            bar = abs(fy - 0.5) < 0.04 and abs(fx - 0.5) < 0.2
            dot = d < 0.07
            if ring or bar or dot:
                cr, cg, cb = 255, 255, 255
            px += bytes((int(cr), int(cg), int(cb), int(a * 255)))
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(px), 9)) + chunk(b"IEND", b"")

out = os.path.join(os.path.dirname(__file__), "..", "public", "icons")
os.makedirs(out, exist_ok=True)
with open(os.path.join(out, "icon.png"), "wb") as f:
    f.write(draw(512))
sizes = [16, 32, 48, 64, 128, 256]
images = [draw(s) for s in sizes]
header = struct.pack("<HHH", 0, 1, len(sizes))
offset = 6 + 16 * len(sizes)
entries = b""
for s, img in zip(sizes, images):
    entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
    offset += len(img)
with open(os.path.join(out, "icon.ico"), "wb") as f:
    f.write(header + entries + b"".join(images))
