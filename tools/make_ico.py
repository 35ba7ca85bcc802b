#!/usr/bin/env python3
"""Writes brimtick.ico: first the classic 32 by 32 image in 16 colours (a
4-bit bitmap and its transparency mask), then the larger and smaller images
of ICO, each as it is there. Windows takes the first image of the group for
the program's icon where it has nothing better.

Usage: make_ico.py FOUR_BIT.bmp MASK.gray IN.ico OUT.ico
  FOUR_BIT.bmp  32x32, 16-colour BMP3 (convert ... -colors 16 -depth 4 BMP3:)
  MASK.gray     32x32 bytes, 0 where transparent (convert ... -alpha extract gray:)
"""
import struct
import sys

bmp_path, mask_path, in_path, out_path = sys.argv[1:]
bmp = open(bmp_path, "rb").read()
header = bmp[14:54]
size, width, height, planes, bits = struct.unpack("<IiiHH", header[:16])
assert (width, height, bits) == (32, 32, 4), (width, height, bits)
palette = bmp[54:54 + 16 * 4]
pixels = bmp[struct.unpack("<I", bmp[10:14])[0]:][:32 * 16]  # 16 bytes a row, bottom up
mask_in = open(mask_path, "rb").read()
mask = bytearray()
for row in reversed(range(32)):  # bottom up, like the pixels
    for byte in range(4):
        bits_ = 0
        for bit in range(8):
            if mask_in[row * 32 + byte * 8 + bit] < 128:  # transparent
                bits_ |= 0x80 >> bit
        mask.append(bits_)
info = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 4, 0, len(pixels) + len(mask), 0, 0, 16, 0)
first = info + palette + pixels + bytes(mask)

old = open(in_path, "rb").read()
count = struct.unpack("<HHH", old[:6])[2]
rest = []
for i in range(count):
    w, h, colours, _, planes_, bitcount, length, offset = struct.unpack(
        "<BBBBHHII", old[6 + 16 * i:22 + 16 * i])
    if (w, h) != (32, 32):
        rest.append(((w, h, colours, planes_, bitcount), old[offset:offset + length]))
images = [((32, 32, 16, 1, 4), first)] + rest
out = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for (w, h, colours, planes_, bitcount), data in images:
    out += struct.pack("<BBBBHHII", w, h, colours, 0, planes_, bitcount, len(data), offset)
    offset += len(data)
out += b"".join(data for _, data in images)
open(out_path, "wb").write(out)
