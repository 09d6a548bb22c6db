#!/usr/bin/env python3
"""Writes the full-size files that once held or ended the quick view into a folder, for trying
them by hand in the program (the tests use smaller ones of the same kinds):

  big16.png     31,622 x 31,622 pixels, RGB at 16 bits, all zero (7.8 MB, written row by row)
  report.rtf    a table of 2,000 rows of 10 cells (513 KB)
  growing.rtf   a table of 300 rows, row n of n cells
  screen.gif    a 10,000 x 10,000 screen with 200 pictures of one pixel
  planes.pcx    144 bytes claiming 1 pixel a line in 4 planes of 65,535 bytes, 16,384 rows
  picture.rtf   a picture of \\picwgoal100000\\picscalex100000
  fast.wav      a WAV claiming 2,147,483,647 samples a second

usage: tools/heavy-pictures.py FOLDER
"""
import os
import struct
import sys
import zlib


def png(path, side):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    row = b"\0" * (1 + side * 6)
    z = zlib.compressobj(9)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 16, 2, 0, 0, 0)))
        data = bytearray()
        for _ in range(side):
            data += z.compress(row)
            if len(data) > 1 << 20:
                f.write(chunk(b"IDAT", bytes(data)))
                data = bytearray()
        data += z.flush()
        f.write(chunk(b"IDAT", bytes(data)) + chunk(b"IEND", b""))


def table(path, rows, columns, growing):
    out = ["{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20\n"]
    for r in range(1, rows + 1):
        cells = r if growing else columns
        out.append("\\trowd" + "".join("\\cellx%d" % (c * 900) for c in range(1, cells + 1)) + "\n")
        out.append("".join("\\intbl Cell %d.%d\\cell" % (r, c) for c in range(1, cells + 1)) + "\\row\n")
    out.append("}")
    open(path, "w").write("".join(out))


def gif(path, side, count):
    g = bytearray(b"GIF89a" + struct.pack("<HH", side, side) + b"\0\0\0")
    for i in range(count):
        at = (8 * i + 1) * side // 1600
        g += b"\x21\xF9\x04\x04\x05\x00\x00\x00"
        g += b"\x2C" + struct.pack("<HHHH", at, at, 1, 1) + b"\x80" + bytes([i & 255, 0, 0, 0, 0, 0])
        g += b"\x02\x02\x44\x01\x00"
    g += b"\x3B"
    open(path, "wb").write(g)


def pcx(path):
    h = bytearray(128)
    h[0:4] = b"\x0A\x05\x01\x01"
    h[10:12] = struct.pack("<H", 16383)
    h[65] = 4
    h[66:68] = struct.pack("<H", 65535)
    h[68] = 1
    open(path, "wb").write(bytes(h) + b"\xC1" * 16)


def picture_rtf(path):
    tiny = (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0))
    tiny += struct.pack(">I", zlib.crc32(tiny[12:29]) & 0xFFFFFFFF)
    idat = zlib.compress(b"\0\0")
    tiny += struct.pack(">I", len(idat)) + b"IDAT" + idat + struct.pack(">I", zlib.crc32(b"IDAT" + idat) & 0xFFFFFFFF)
    tiny += struct.pack(">I", 0) + b"IEND" + struct.pack(">I", zlib.crc32(b"IEND") & 0xFFFFFFFF)
    open(path, "w").write("{\\rtf1\\ansi{\\pict\\pngblip\\picwgoal100000\\picscalex100000 " + tiny.hex() + "}}")


def wav(path):
    rate = 2147483647
    data = b"\1" * 4000
    fmt = struct.pack("<HHIIHH", 1, 2, rate, (rate * 4) & 0xFFFFFFFF, 4, 16)
    body = b"WAVEfmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    open(path, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    png(os.path.join(folder, "big16.png"), 31622)
    table(os.path.join(folder, "report.rtf"), 2000, 10, False)
    table(os.path.join(folder, "growing.rtf"), 300, 0, True)
    gif(os.path.join(folder, "screen.gif"), 10000, 200)
    pcx(os.path.join(folder, "planes.pcx"))
    picture_rtf(os.path.join(folder, "picture.rtf"))
    wav(os.path.join(folder, "fast.wav"))


if __name__ == "__main__":
    main()
