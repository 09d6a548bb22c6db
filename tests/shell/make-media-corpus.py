#!/usr/bin/env python3
"""Makes the corpus of hostile media files the stall tests open, in FOLDER:

  pictures/  PNG zlib bombs (a few megabytes inflating to gigabytes after a tiny picture), a GIF
             and TIFFs whose LZW or deflate data holds far more than their picture, a JPEG with
             a gigabyte of stray bytes after its start marker, JPEG 2000 files padded to a
             gigabyte, an animated GIF of large frames, and a harmless PNG to start from.
  sounds/    20 s of sound cut short in zeros up to 300 MB: MP3 with and without its Xing
             header, AAC (ADTS), Ogg Vorbis, MP4 with its index in front and at the end.
  dvd-padded/VIDEO_TS  a disc whose VIDEO_TS.IFO says 99 title sets, each IFO padded to 64 MiB.
  dvd-loop/VIDEO_TS    a disc whose title's program chain names itself as the next one.

Large files are sparse (the zeros are a hole), so the corpus takes a few megabytes on disk. Uses
ffmpeg, opj_compress and dvdauthor; the DVDs are left out with --no-dvd.
Usage: make-media-corpus.py FOLDER [--no-dvd]
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib

GIB = 1 << 30
MIB = 1 << 20


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def zero_tail_deflate(prefix, total, wrap=True):
    """A deflate stream of `prefix` and then zeros up to `total` bytes, never ended (as a bomb is).
    One block of a megabyte of zeros, repeated: it refers only to zeros before it."""
    c = zlib.compressobj(9, zlib.DEFLATED, 15 if wrap else -15)
    head = c.compress(prefix) + c.flush(zlib.Z_SYNC_FLUSH)
    zeros = bytes(MIB)
    head += c.compress(zeros) + c.flush(zlib.Z_SYNC_FLUSH)
    unit = c.compress(zeros) + c.flush(zlib.Z_SYNC_FLUSH)
    count = max(0, (total - len(prefix)) // MIB - 1)
    return head + unit * count


def png_bomb(path, width, height, colour, inflated):
    channels = 3 if colour else 1
    row = b"\x00" + bytes((x * 7) % 256 for x in range(width * channels))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2 if colour else 0, 0, 0, 0)
    data = zero_tail_deflate(row * height, inflated)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr))
        for at in range(0, len(data), MIB):
            f.write(chunk(b"IDAT", data[at:at + MIB]))
        f.write(chunk(b"IEND", b""))


def small_png(path, side):
    row = b"\x00" + bytes((x * 3) % 256 for x in range(side * 3))
    ihdr = struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(row * side)) + chunk(b"IEND", b""))


def lzw_run_codes(cycles, per_cycle=3000):
    """LZW codes (8-bit pixels) for runs of zeros: after a clear, 0, then 258, 259, ... each one a
    run one longer than the last (the case where a code is defined by its own use)."""
    for _ in range(cycles):
        yield "clear"
        yield 0
        for i in range(2, per_cycle + 1):
            yield 256 + i


def lzw_pack(codes, msb_first, early):
    """Packs codes as a GIF (LSB first) or TIFF (MSB first, widths one code early) decoder reads
    them. Returns bytes; ends with the end code."""
    out = bytearray()
    acc = 0
    bits = 0

    def put(code, width):
        nonlocal acc, bits
        if msb_first:
            acc = (acc << width) | code
            bits += width
            while bits >= 8:
                bits -= 8
                out.append((acc >> bits) & 0xFF)
            acc &= (1 << bits) - 1
        else:
            acc |= code << bits
            bits += width
            while bits >= 8:
                out.append(acc & 0xFF)
                acc >>= 8
                bits -= 8

    width = 9
    index = 0  # codes since the last clear
    for code in codes:
        if code == "clear":
            put(256, width)
            width = 9
            index = 0
            continue
        put(code, width)
        index += 1
        # After code `index` the decoder's next free entry is 257 + index (258 + index - 1 for
        # GIF's count); the width grows once it passes the width's top.
        free = 257 + index
        if width < 12 and (free > (1 << width) - 2 if early else free + 1 > (1 << width)):
            width += 1
    put(257, width)
    if bits:
        out.append(((acc << (8 - bits)) if msb_first else acc) & 0xFF)
    return bytes(out)


def gif(path, screen, frames, cycles):
    w, h = screen
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF0, 0, 0))  # 2-colour global table
    out += b"\x00\x00\x00\xff\xff\xff"
    if frames > 1:
        out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    data = lzw_pack(lzw_run_codes(cycles), False, False)
    for _ in range(frames):
        if frames > 1:
            out += b"\x21\xf9\x04\x00\x0a\x00\x00\x00"  # a tenth of a second each
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0) + b"\x08"
        for at in range(0, len(data), 255):
            piece = data[at:at + 255]
            out += bytes([len(piece)]) + piece
        out += b"\x00"
    out += b"\x3b"
    with open(path, "wb") as f:
        f.write(out)


def tiff(path, side, compression, data):
    entries = [(256, 3, 1, side), (257, 3, 1, side), (258, 3, 1, 8), (259, 3, 1, compression), (262, 3, 1, 1),
               (273, 4, 1, 0), (277, 3, 1, 1), (278, 3, 1, side), (279, 4, 1, len(data))]
    ifd_size = 2 + 12 * len(entries) + 4
    offset = 8 + ifd_size
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = offset
        ifd += struct.pack("<HHI", tag, kind, count) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
    with open(path, "wb") as f:
        f.write(b"II*\x00" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0) + data)


def pictures(folder, work):
    os.makedirs(folder, exist_ok=True)
    small_png(os.path.join(folder, "a-plain.png"), 64)
    png_bomb(os.path.join(folder, "b-bomb-100.png"), 100, 100, True, 2 * GIB)
    png_bomb(os.path.join(folder, "c-bomb-1.png"), 1, 1, False, 2 * GIB)
    gif(os.path.join(folder, "d-lzw-bomb.gif"), (100, 100), 1, 600)
    tiff(os.path.join(folder, "e-zip-bomb.tif"), 100, 8, zero_tail_deflate(b"", 2 * GIB))
    tiff(os.path.join(folder, "f-lzw-bomb.tif"), 100, 5, lzw_pack(lzw_run_codes(600), True, True))
    # A JPEG with a gigabyte of stray bytes (a hole) after its start marker.
    jpeg = os.path.join(work, "x.jpg")
    run("ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1",
        "-f", "mjpeg", jpeg)
    with open(jpeg, "rb") as f:
        data = f.read()
    with open(os.path.join(folder, "g-stray.jpg"), "wb") as f:
        f.write(data[:2])
        f.seek(2 + GIB)
        f.write(data[2:])
    # JPEG 2000, file and bare code stream, padded to a gigabyte.
    ppm = os.path.join(work, "x.ppm")
    run("ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", ppm)
    for name in ("h-padded.jp2", "i-padded.j2k"):
        path = os.path.join(folder, name)
        run("opj_compress", "-i", ppm, "-o", path)
        os.truncate(path, GIB)
    # A picture of 10000 x 10000 colour pixels (its rows repeat), for Save As.
    row = b"\x00" + bytes((x * 5) % 251 for x in range(30000))
    c = zlib.compressobj(1)
    data = b"".join(c.compress(row) for _ in range(10000)) + c.flush()
    with open(os.path.join(folder, "k-large.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 10000, 10000, 8, 2, 0, 0, 0)))
        for at in range(0, len(data), MIB):
            f.write(chunk(b"IDAT", data[at:at + MIB]))
        f.write(chunk(b"IEND", b""))
    # A 10 x 10 PNG whose data comes after 2,000,000 empty data chunks (24 MB).
    with open(os.path.join(folder, "l-empty-idats.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 10, 10, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", b"") * 2000000)
        f.write(chunk(b"IDAT", zlib.compress((b"\x00" + b"\x40\x80\xc0" * 10) * 10)) + chunk(b"IEND", b""))
    # An animation of 20 frames of 8000 x 8000 pixels.
    gif(os.path.join(folder, "j-huge-anim.gif"), (8000, 8000), 20, 15)


def sounds(folder, work):
    os.makedirs(folder, exist_ok=True)
    source = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "20"]
    made = [
        ("a-xing.mp3", ["-c:a", "libmp3lame"]),
        ("b-plain.mp3", ["-c:a", "libmp3lame", "-write_xing", "0"]),
        ("c-adts.aac", ["-c:a", "aac", "-f", "adts"]),
        ("d-vorbis.ogg", ["-c:a", "libvorbis"]),
        ("e-front.m4a", ["-c:a", "aac", "-movflags", "+faststart"]),
        ("f-end.m4a", ["-c:a", "aac"]),
    ]
    for name, codec in made:
        path = os.path.join(folder, name)
        run("ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *source, *codec, path)
        os.truncate(path, 300 * MIB)


def dvd(folder, work):
    clip = os.path.join(work, "clip.mpg")
    run("ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-f", "lavfi",
        "-i", "sine=frequency=440:sample_rate=48000", "-t", "2", "-target", "pal-dvd", clip)
    disc = os.path.join(work, "disc")
    env = dict(os.environ, VIDEO_FORMAT="PAL")
    subprocess.run(["dvdauthor", "-o", disc, "-t", clip], check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["dvdauthor", "-o", disc, "-T"], check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # 99 title sets, each IFO a copy padded to 64 MiB.
    padded = os.path.join(folder, "dvd-padded", "VIDEO_TS")
    shutil.copytree(os.path.join(disc, "VIDEO_TS"), padded)
    with open(os.path.join(padded, "VIDEO_TS.IFO"), "r+b") as f:
        f.seek(0x3E)
        f.write(struct.pack(">H", 99))
    with open(os.path.join(padded, "VTS_01_0.IFO"), "rb") as f:
        ifo = f.read()
    for n in range(1, 100):
        path = os.path.join(padded, "VTS_%02d_0.IFO" % n)
        with open(path, "wb") as f:
            f.write(ifo)
        os.truncate(path, 64 * MIB)
    # The first title's program chain names itself as its next and its previous one.
    loop = os.path.join(folder, "dvd-loop", "VIDEO_TS")
    shutil.copytree(os.path.join(disc, "VIDEO_TS"), loop)
    for name in ("VTS_01_0.IFO", "VTS_01_0.BUP"):
        with open(os.path.join(loop, name), "r+b") as f:
            f.seek(0xCC)
            pgcit = struct.unpack(">I", f.read(4))[0] * 2048
            f.seek(pgcit + 8 + 4)
            pgc = pgcit + struct.unpack(">I", f.read(4))[0]
            f.seek(pgc + 0x9C)
            f.write(struct.pack(">HH", 1, 1))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    work = os.path.join(folder, ".work")
    os.makedirs(work, exist_ok=True)
    pictures(os.path.join(folder, "pictures"), work)
    sounds(os.path.join(folder, "sounds"), work)
    if "--no-dvd" not in sys.argv:
        dvd(folder, work)
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
