#!/usr/bin/env python3
"""Draws the application icon (velmora.png, 256x256 RGBA): a rounded square
with a violet-to-blue gradient and a white play mark. Run again after changes;
the PNG is kept in the repository."""
import struct
import sys
import zlib

SIZE = 256
RADIUS = 56
TOP = (124, 58, 237)     # violet
BOTTOM = (37, 99, 235)   # blue


def coverage_rounded_square(x, y):
    # Distance-based anti-aliasing at the rounded corners.
    cx = min(max(x, RADIUS), SIZE - RADIUS)
    cy = min(max(y, RADIUS), SIZE - RADIUS)
    d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
    return max(0.0, min(1.0, RADIUS + 0.5 - d))


def inside_play(x, y):
    # A triangle pointing right, slightly off centre to look balanced.
    ax, ay = 100, 72
    bx, by = 100, 184
    px, py = 192, 128

    def side(x1, y1, x2, y2):
        return (x2 - x1) * (y - y1) - (y2 - y1) * (x - x1)

    s1, s2, s3 = side(ax, ay, bx, by), side(bx, by, px, py), side(px, py, ax, ay)
    return (s1 <= 0 and s2 <= 0 and s3 <= 0) or (s1 >= 0 and s2 >= 0 and s3 >= 0)


def pixel(x, y):
    # 4x4 supersampling for smooth edges.
    r = g = b = a = 0.0
    for sy in range(4):
        for sx in range(4):
            fx, fy = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
            cov = coverage_rounded_square(fx, fy)
            if cov <= 0:
                continue
            t = fy / SIZE
            if inside_play(fx, fy):
                cr, cg, cb = 255, 255, 255
            else:
                cr = TOP[0] + (BOTTOM[0] - TOP[0]) * t
                cg = TOP[1] + (BOTTOM[1] - TOP[1]) * t
                cb = TOP[2] + (BOTTOM[2] - TOP[2]) * t
            r += cr * cov
            g += cg * cov
            b += cb * cov
            a += cov
    if a == 0:
        return (0, 0, 0, 0)
    return (round(r / a), round(g / a), round(b / a), round(255 * a / 16))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(path):
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)
        for x in range(SIZE):
            rows.extend(pixel(x, y))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "velmora.png")
