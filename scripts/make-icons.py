#!/usr/bin/env python3
"""Draws the program's icon (two lanes with arrows going opposite ways) as PNGs,
and the Windows icon peerlane.ico holding the 16 and 32 pixel PNGs.

Run once after changing the drawing; the PNGs and the .ico are committed.
resources/icons/peerlane.svg is drawn by hand to the same shapes: keep the two in step.
"""
import struct
import sys
import zlib
from pathlib import Path

BG = (31, 78, 121)
OUT = (255, 255, 255)
IN = (255, 176, 32)


def inside(x, y):
    """Colour at (x, y) in a 1x1 square, or None for transparent."""
    r = 0.18
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return None
    # upper lane: arrow to the right
    if 0.26 <= y <= 0.40 and 0.16 <= x <= 0.66:
        return OUT
    if 0.66 <= x <= 0.86 and abs(y - 0.33) <= (0.86 - x) * 0.9:
        return OUT
    # lower lane: arrow to the left
    if 0.60 <= y <= 0.74 and 0.34 <= x <= 0.84:
        return IN
    if 0.14 <= x <= 0.34 and abs(y - 0.67) <= (x - 0.14) * 0.9:
        return IN
    return BG


def render(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = inside((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    if c:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 255
            n = samples * samples
            alpha = acc[3] // n
            if alpha:
                covered = acc[3] // 255
                row += bytes([acc[0] // covered, acc[1] // covered, acc[2] // covered, alpha])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(pngs):
    """A .ico whose entries are PNG-compressed images, given as {size: png bytes}."""
    sizes = sorted(pngs)
    header = struct.pack("<HHH", 0, 1, len(sizes))
    offset = len(header) + 16 * len(sizes)
    entries = b""
    images = b""
    for size in sizes:
        data = pngs[size]
        # 0 stands for 256 in the one-byte width and height
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        images += data
        offset += len(data)
    return header + entries + images


if __name__ == "__main__":
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "resources/icons")
    out.mkdir(parents=True, exist_ok=True)
    pngs = {size: render(size) for size in (16, 32, 48, 256)}
    for size, png in pngs.items():
        (out / f"peerlane-{size}.png").write_bytes(png)
    (out / "peerlane.ico").write_bytes(ico({16: pngs[16], 32: pngs[32]}))
