#!/usr/bin/env python3
# Writes a PNG of a region of an X window dump, such as the framebuffer file
# Xvfb keeps with -fbdir (32 bits a pixel, TrueColor).
#   xwd_to_png.py DUMP OUT.png [X Y WIDTH HEIGHT]
import struct
import sys
import zlib


def main():
    dump, out = sys.argv[1], sys.argv[2]
    data = open(dump, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, version = fields[0], fields[1]
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    ncolors = fields[19]
    if version != 7 or bits_per_pixel != 32:
        sys.exit("unsupported dump: version %d, %d bits a pixel" % (version, bits_per_pixel))
    x, y, w, h = (int(v) for v in sys.argv[3:7]) if len(sys.argv) == 7 else (0, 0, width, height)
    x, y = max(0, x), max(0, y)
    w, h = min(w, width - x), min(h, height - y)
    pixels = header_size + ncolors * 12
    unpack = "<I" if byte_order == 0 else ">I"
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    rows = bytearray()
    for row in range(y, y + h):
        rows.append(0)
        start = pixels + row * bytes_per_line
        for (value,) in struct.iter_unpack(unpack, data[start + 4 * x:start + 4 * (x + w)]):
            rows += bytes(((value & m) >> s) & 0xFF for m, s in zip(masks, shifts))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(out, "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n")
        png.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        png.write(chunk(b"IDAT", zlib.compress(bytes(rows), 6)))
        png.write(chunk(b"IEND", b""))


main()
