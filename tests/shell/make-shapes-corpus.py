#!/usr/bin/env python3
"""Small files whose reading costs far more than their size, for the stall tests and bench/:
sounds and a video of tens of thousands of tags, a compressed SVG under a PNG's name that inflates
to gigabytes, an icon holding a PNG whose data inflates to gigabytes, tall RTF tables (20,000 and 2,000 rows).

make-shapes-corpus.py FOLDER [--full]   (--full: the sizes the bench measures)
"""
import os
import struct
import subprocess
import sys
import zlib


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3_tagged(src, dst, count):
    """`src` with an ID3v2.4 tag of `count` user text frames, each of its own name, before it."""
    frames = bytearray()
    for i in range(count):
        body = b"\x03" + b"k%06d" % i + b"\x00" + b"v%d" % i
        frames += b"TXXX" + syncsafe(len(body)) + b"\x00\x00" + body
    with open(src, "rb") as f:
        data = f.read()
    with open(dst, "wb") as f:
        f.write(b"ID3\x04\x00\x00" + syncsafe(len(frames)) + bytes(frames) + data)


def vorbis_tagged(src, dst, count, work):
    comments = os.path.join(work, "comments.txt")
    with open(comments, "w") as f:
        for i in range(count):
            f.write("k%06d=v%d\n" % (i, i))
    subprocess.run(["vorbiscomment", "-w", "-c", comments, src, dst], check=True)
    os.remove(comments)


def repeated_deflate(head, unit_byte, total):
    """A raw deflate stream of `head` then `total` bytes of `unit_byte` (a megabyte deflated once and
    repeated), with the CRC-32 of all of it."""
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    out = [z.compress(head) + z.flush(zlib.Z_SYNC_FLUSH)]
    mb = unit_byte * (1 << 20)
    unit = z.compress(mb) + z.flush(zlib.Z_SYNC_FLUSH)
    crc = zlib.crc32(head)
    for _ in range(total >> 20):
        out.append(unit)
        crc = zlib.crc32(mb, crc)
    out.append(z.flush(zlib.Z_FINISH))
    return b"".join(out), crc & 0xFFFFFFFF, len(head) + ((total >> 20) << 20)


def gzip_padded(text, blanks):
    body, crc, size = repeated_deflate(text, b" ", blanks)
    return b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03" + body + struct.pack("<II", crc, size & 0xFFFFFFFF)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def png_bomb(inflated):
    """A 1 x 1 grey PNG whose data goes on with zeros until it has inflated to `inflated` bytes."""
    z = zlib.compressobj(9)
    data = z.compress(b"\x00\x80") + z.flush(zlib.Z_SYNC_FLUSH)
    mb = b"\x00" * (1 << 20)
    unit = z.compress(mb) + z.flush(zlib.Z_SYNC_FLUSH)
    data += unit * (inflated >> 20) + z.flush(zlib.Z_FINISH)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0))
    for at in range(0, len(data), 1 << 20):
        png += chunk(b"IDAT", data[at:at + (1 << 20)])
    return png + chunk(b"IEND", b"")


def ico(picture, w, h):
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", w, h, 0, 0, 1, 32, len(picture), 22) + picture


def rtf_table(rows, cells):
    out = [b"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\n"]
    row = b"\\trowd" + b"".join(b"\\cellx%d" % (1000 * (c + 1)) for c in range(cells))
    for r in range(rows):
        out.append(row + b"".join(b"\\intbl r%d c%d\\cell" % (r, c) for c in range(cells)) + b"\\row\n")
    out.append(b"}\n")
    return b"".join(out)


def main():
    folder = sys.argv[1]
    full = "--full" in sys.argv
    os.makedirs(folder, exist_ok=True)
    p = lambda name: os.path.join(folder, name)
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "libvorbis", p("a-plain.ogg"))
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "libmp3lame", p("seed.mp3"))
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v", "mpeg4", p("e-plain.mkv"))
    vorbis_tagged(p("a-plain.ogg"), p("b-tags20k.ogg"), 20000, folder)
    id3_tagged(p("seed.mp3"), p("c-tags20k.mp3"), 20000)
    id3_tagged(p("e-plain.mkv"), p("d-tags60k.mkv"), 60000)
    if full:
        vorbis_tagged(p("a-plain.ogg"), p("b-tags60k.ogg"), 60000, folder)
        id3_tagged(p("seed.mp3"), p("c-tags60k.mp3"), 60000)
    os.remove(p("seed.mp3"))
    svg = (b'<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48">'
           b'<rect width="100%" height="100%" fill="#808080"/></svg>\n')
    with open(p("f-svgz.png"), "wb") as f:
        f.write(gzip_padded(svg, (2680 if full else 512) << 20))
    with open(p("g-bomb.ico"), "wb") as f:
        f.write(ico(png_bomb((4096 if full else 1024) << 20), 1, 1))
    with open(p("h-plain.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"\x00\x80")) + chunk(b"IEND", b""))
    with open(p("i-table.rtf"), "wb") as f:
        f.write(rtf_table(20000, 10))
    with open(p("j-table2k.rtf"), "wb") as f:
        f.write(rtf_table(2000, 10))


if __name__ == "__main__":
    main()
