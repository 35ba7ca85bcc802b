#!/usr/bin/env python3
"""Writes brimtick.ico: first the classic 32 by 32 image in 16 colours (a
4-bit bitmap and its 1-bit transparency mask), which Windows takes for the
program's icon where it has nothing better; then the given images in full
colour with an alpha channel, for the taskbar, Alt+Tab, Explorer and every
scaling. Windows picks the image of the size and depth it needs.

Usage: make_ico.py OUT.ico FOUR_BIT.bmp MASK.gray IMAGE...
  FOUR_BIT.bmp  32x32, 16-colour BMP3 (convert ... -colors 16 -depth 4 BMP3:)
  MASK.gray     32x32 bytes, below 128 where transparent (convert ... -alpha extract gray:)
  IMAGE         N.bgra: NxN raw 8-bit BGRA (convert ... -depth 8 BGRA:), stored
                as a 32-bit bitmap; or a .png (8-bit RGBA, 256x256), stored as is
"""
import math
import struct
import sys


def and_mask(alpha_transparent, size):
    """The 1-bit mask, bottom row first, each row padded to 4 bytes: a set
    bit is a transparent pixel. alpha_transparent(x, y) counts rows from the top."""
    stride = (size + 31) // 32 * 4
    mask = bytearray()
    for y in reversed(range(size)):
        row = bytearray(stride)
        for x in range(size):
            if alpha_transparent(x, y):
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return bytes(mask)


def four_bit(bmp_path, mask_path):
    bmp = open(bmp_path, "rb").read()
    _, width, height, _, bits = struct.unpack("<IiiHH", bmp[14:30])
    assert (width, height, bits) == (32, 32, 4), (width, height, bits)
    used = struct.unpack("<I", bmp[46:50])[0] or 16
    palette = bmp[54:54 + used * 4].ljust(16 * 4, b"\0")
    pixels = bmp[struct.unpack("<I", bmp[10:14])[0]:][:32 * 16]  # 16 bytes a row, bottom up
    gray = open(mask_path, "rb").read()
    mask = and_mask(lambda x, y: gray[y * 32 + x] < 128, 32)
    info = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 4, 0, len(pixels) + len(mask), 0, 0, 16, 0)
    return (32, 32, 16, 4), info + palette + pixels + mask


def full_colour(path):
    data = open(path, "rb").read()
    if path.endswith(".png"):
        assert data[:8] == b"\x89PNG\r\n\x1a\n", path
        width, height, depth, colour_type = struct.unpack(">IIBB", data[16:26])
        # Windows reads a PNG image of an icon only as 8-bit RGBA.
        assert (width, height, depth, colour_type) == (256, 256, 8, 6), (path, width, depth)
        return (256, 256, 0, 32), data
    size = math.isqrt(len(data) // 4)
    assert size * size * 4 == len(data) and size < 256, path
    rows = [data[y * size * 4:(y + 1) * size * 4] for y in range(size)]
    pixels = b"".join(reversed(rows))  # bottom up
    # The mask still matters where a system draws without the alpha channel.
    mask = and_mask(lambda x, y: rows[y][x * 4 + 3] == 0, size)
    info = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(pixels) + len(mask),
                       0, 0, 0, 0)
    return (size, size, 0, 32), info + pixels + mask


def main():
    out_path, bmp_path, mask_path, *images = sys.argv[1:]
    entries = [four_bit(bmp_path, mask_path)] + [full_colour(p) for p in images]
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for (w, h, colours, bits), data in entries:
        # 256 is written as 0 in the directory's one-byte sizes.
        out += struct.pack("<BBBBHHII", w % 256, h % 256, colours, 0, 1, bits, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in entries)
    open(out_path, "wb").write(out)


main()
