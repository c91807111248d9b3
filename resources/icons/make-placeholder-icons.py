#!/usr/bin/env python3
"""Writes the placeholder program icon in its six sizes (tarnwell-N.png).

A disc of three diagonal bands, red, green and blue: the colour channels the
program turns round. Standard library only; run it from this folder.
"""
import struct
import zlib

BANDS = [(200, 40, 40), (40, 160, 60), (40, 80, 200)]


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def icon(n):
    rows = []
    for y in range(n):
        row = bytearray([0])  # PNG filter type: none
        for x in range(n):
            cx, cy = x - n / 2 + 0.5, y - n / 2 + 0.5
            if cx * cx + cy * cy > (n / 2 - 0.5) ** 2:
                row += bytes(4)
            else:
                row += bytes([*BANDS[(x + y) * 3 // (2 * n) % 3], 255])
        rows.append(bytes(row))
    header = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


for size in (256, 128, 64, 48, 32, 16):
    with open(f"tarnwell-{size}.png", "wb") as out:
        out.write(icon(size))
