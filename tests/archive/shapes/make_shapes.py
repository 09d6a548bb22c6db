#!/usr/bin/env python3
"""Writes one archive of a hostile shape and its manifest, for the engine's shape tests and bench.

usage: make_shapes.py SHAPE ARCHIVE MANIFEST [SCALE]

The manifest has one line per file the archive holds, "f<TAB>path<TAB>content" (ASCII contents),
and one per folder it names as an entry of its own, "d<TAB>path". SCALE (default 1.0) multiplies
depths and counts (the bench uses larger ones). The archives are written by the language's own
writers (zipfile, tarfile) or, for LHA, by the few lines below (level-2 headers, stored data).
"""
import io
import os
import sys
import tarfile
import zipfile


def deep_path(letter, depth):
    return (letter + "/") * depth


def write_zip(path, files, dirs=(), compress=zipfile.ZIP_STORED):
    with zipfile.ZipFile(path, "w", compress) as z:
        for d in dirs:
            info = zipfile.ZipInfo(d + "/", date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = (0o40755 << 16) | 0x10
            z.writestr(info, b"")
        for name, data in files:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = compress
            info.external_attr = 0o100644 << 16
            z.writestr(info, data)


def write_tar(path, files, fmt, dirs=(), mode="w"):
    with tarfile.open(path, mode, format=fmt) as t:
        for d in dirs:
            info = tarfile.TarInfo(d)
            info.type = tarfile.DIRTYPE
            info.mode = 0o755
            info.mtime = 1577836800
            t.addfile(info)
        for name, data in files:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o644
            info.mtime = 1577836800
            t.addfile(info, io.BytesIO(data))


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def lha_entry(name, data):
    """One level-2 header with -lh0- (stored) data; folders in the directory extended header."""
    folder, _, leaf = name.rpartition("/")
    exts = [(0x01, leaf.encode())]
    if folder:
        exts.append((0x02, folder.encode().replace(b"/", b"\xff") + b"\xff"))
    exts.append((0x00, b"\x00\x00"))   # the header's CRC, filled in below
    hdr = bytearray()
    hdr += b"\x00\x00"                 # the header's size, filled in below
    hdr += b"-lh0-"
    hdr += len(data).to_bytes(4, "little") * 2
    hdr += int(1577836800).to_bytes(4, "little")
    hdr += b"\x20\x02"                 # attribute, level 2
    hdr += crc16(data).to_bytes(2, "little")
    hdr += b"U"
    # Each extended header: its type and data, then the size of the next one (0 ends).
    hdr += (3 + len(exts[0][1])).to_bytes(2, "little")
    crc_at = 0
    for i, (kind, body) in enumerate(exts):
        hdr += bytes([kind])
        if kind == 0x00:
            crc_at = len(hdr)
        hdr += body
        nxt = 3 + len(exts[i + 1][1]) if i + 1 < len(exts) else 0
        hdr += nxt.to_bytes(2, "little")
    if len(hdr) > 0xFFFF:
        raise SystemExit("LHA header too long")
    hdr[0:2] = len(hdr).to_bytes(2, "little")
    hdr[crc_at:crc_at + 2] = crc16(bytes(hdr)).to_bytes(2, "little")
    return bytes(hdr) + data


def write_lha(path, files):
    with open(path, "wb") as f:
        for name, data in files:
            f.write(lha_entry(name, data))
        f.write(b"\x00")


def main():
    shape, archive, manifest = sys.argv[1:4]
    scale = float(sys.argv[4]) if len(sys.argv) > 4 else 1.0
    n = lambda v: max(1, int(v * scale))
    files, dirs = [], []
    if shape == "zip-deep":
        files = [(deep_path(c, n(30000)) + "f.txt", b"deep") for c in "abc"]
        write_zip(archive, files)
    elif shape in ("tar-gnu-deep", "tar-pax-deep"):
        files = [(deep_path("a", n(60000)) + "f.txt", b"deep"), ("after.txt", b"after")]
        write_tar(archive, files, tarfile.GNU_FORMAT if shape == "tar-gnu-deep" else tarfile.PAX_FORMAT)
    elif shape == "lha-deep":
        files = [(deep_path("a", n(32000)) + "f.txt", b"deep"), ("after.txt", b"after")]
        write_lha(archive, files)
    elif shape == "tar-deep-folders":
        depth = n(1000)
        dirs = ["/".join(["d"] * k) for k in range(1, depth + 1)]
        files = [(dirs[-1] + "/f.txt", b"deep")]
        write_tar(archive, files, tarfile.GNU_FORMAT, dirs=dirs)
    elif shape == "zip-deep-folders":
        depth = n(1000)
        dirs = ["/".join(["d"] * k) for k in range(1, depth + 1)]
        files = [(dirs[-1] + "/f.txt", b"deep")]
        write_zip(archive, files, dirs=dirs)
    elif shape == "zip-many":
        files = [("many/f%06d" % i, b"") for i in range(n(100000))]
        write_zip(archive, files)
    elif shape == "tgz-many":
        files = [("many/f%06d" % i, b"") for i in range(n(100000))]
        write_tar(archive, files, tarfile.GNU_FORMAT, mode="w:gz")
    elif shape == "lha-many":
        files = [("many/f%06d" % i, b"") for i in range(n(100000))]
        write_lha(archive, files)
    elif shape == "zip-long-name":
        files = [("n" * 65000, b"long"), ("after.txt", b"after")]
        write_zip(archive, files)
    elif shape == "tar-pax-long-name":
        files = [("n" * 65536, b"long"), ("after.txt", b"after")]
        write_tar(archive, files, tarfile.PAX_FORMAT)
    elif shape == "zip-big":
        # Entries that need memory to decode and folders to make: the allocation-failure test's.
        import random
        rnd = random.Random(93)
        for i in range(n(24)):
            size = (i % 5 + 1) * 128 * 1024
            data = rnd.randbytes(size // 2) + b"\0" * (size - size // 2)
            files.append(("big/%02d/%s/e%03d.bin" % (i % 7, "x/" * (i % 30), i), data))
        files += [("small/f%05d.txt" % i, b"%d" % i) for i in range(n(2000))]
        write_zip(archive, files, compress=zipfile.ZIP_DEFLATED)
    elif shape == "zip-small-deflated":
        # Many small deflated entries: each one a job of the decoding workers.
        for i in range(n(30000)):
            size = 400 + i * 7919 % 3696
            files.append(("small/%02d/f%05d.txt" % (i % 50, i), (b"%d " % i * size)[:size]))
        write_zip(archive, files, compress=zipfile.ZIP_DEFLATED)
    elif shape == "tar-empty":
        # Each entry a job of the extraction's writing workers.
        files = [("empty/f%06d" % i, b"") for i in range(n(40000))]
        write_tar(archive, files, tarfile.GNU_FORMAT)
    elif shape in ("bz2-streams", "gz-streams"):
        # One byte per compressed stream, one stream after another: what a careless appender makes.
        import bz2
        import gzip
        count = n(100000)
        one = bz2.compress(b"y") if shape == "bz2-streams" else gzip.compress(b"y", mtime=0)
        with open(archive, "wb") as f:
            f.write(one * count)
        files = [(os.path.basename(archive).rsplit(".", 1)[0], b"y" * count)]
    elif shape == "tbz-streams":
        # A tar packed as many small bzip2 streams (64 bytes of the tar each).
        import bz2
        files = [("t/f%05d.txt" % i, b"%d " % i * (i % 40 + 1)) for i in range(n(1000))]
        raw = io.BytesIO()
        with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as t:
            for name, data in files:
                info = tarfile.TarInfo(name)
                info.size = len(data)
                info.mode = 0o644
                info.mtime = 1577836800
                t.addfile(info, io.BytesIO(data))
        tar = raw.getvalue()
        with open(archive, "wb") as f:
            for at in range(0, len(tar), 64):
                f.write(bz2.compress(tar[at:at + 64], 1))
    elif shape in ("bz2-zeros", "gz-zeros", "tbz-zeros", "zip-zeros"):
        # One stream of zeros (300 MiB at scale 1): a few hundred bytes that decode to blocks of
        # tens of megabytes each.
        import bz2
        import gzip
        size = n(300) << 20
        chunk = b"\0" * (1 << 20)

        class Zeros:
            def __init__(self, left):
                self.left = left

            def __len__(self):
                return size

            def read(self, k=-1):
                k = self.left if k is None or k < 0 else min(k, self.left)
                self.left -= k
                return b"\0" * k

        name = "zeros"
        if shape == "zip-zeros":
            with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
                with z.open(name, "w", force_zip64=True) as f:
                    for _ in range(size >> 20):
                        f.write(chunk)
        elif shape == "tbz-zeros":
            with tarfile.open(archive, "w:bz2", format=tarfile.GNU_FORMAT) as t:
                info = tarfile.TarInfo(name)
                info.size = size
                info.mode = 0o644
                info.mtime = 1577836800
                t.addfile(info, Zeros(size))
        else:
            with (bz2.BZ2File(archive, "wb", compresslevel=9) if shape == "bz2-zeros"
                  else gzip.GzipFile(archive, "wb", mtime=0)) as f:
                for _ in range(size >> 20):
                    f.write(chunk)
            name = os.path.basename(archive).rsplit(".", 1)[0]
        files = [(name, Zeros(size))]
    elif shape == "bz2-random":
        # Incompressible data (30 MB at scale 1): every block as large in as out.
        import bz2
        import random
        data = random.Random(100).randbytes(n(30) << 20)
        with open(archive, "wb") as f:
            f.write(bz2.compress(data, 9))
        files = [(os.path.basename(archive).rsplit(".", 1)[0], data)]
    elif shape == "cab-many":
        # The cabinet writer (gcab) packs files from the disk: a folder of many files and the
        # deepest path a cabinet's 255-byte names hold.
        import shutil
        import subprocess
        import tempfile
        deep = deep_path("a", 120) + "f.txt"
        files = [("many/f%06d" % i, b"") for i in range(n(20000))] + [(deep, b"deep")]
        src = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(archive)))
        try:
            for name, data in files:
                os.makedirs(os.path.join(src, os.path.dirname(name)), exist_ok=True)
                with open(os.path.join(src, name), "wb") as f:
                    f.write(data)
            subprocess.run(["gcab", "-c", os.path.abspath(archive)] + [name for name, _ in files], cwd=src,
                           check=True, stdout=subprocess.DEVNULL)
        finally:
            shutil.rmtree(src)
    else:
        raise SystemExit("unknown shape " + shape)
    with open(manifest, "w", encoding="latin-1") as m:
        for d in dirs:
            m.write("d\t%s\n" % d)
        for name, data in files:
            m.write("f\t%s\t%s\n" % (name, data.decode("latin-1") if len(data) < 64 else "#%d" % len(data)))


if __name__ == "__main__":
    main()
