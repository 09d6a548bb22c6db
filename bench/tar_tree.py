#!/usr/bin/env python3
# The tree of the TAR benches, made in the current folder: tree/ with 200 folders of 100 files of 0
# to 11.8 KB (about 118 MB of words, the same every time), and with --links a folder tree/links of
# symbolic links, hard links and files with unusual modes and times.
import os, random, sys

random.seed(35)
words = [("w%d" % i).encode() for i in range(3000)]
text = b" ".join(random.choice(words) for _ in range(400000))
for d in range(200):
    os.makedirs("tree/d%03d" % d, exist_ok=True)
    for f in range(100):
        n = random.randint(0, 12083)
        at = random.randint(0, len(text) - n)
        with open("tree/d%03d/f%03d.txt" % (d, f), "wb") as h:
            h.write(text[at:at + n])
if "--links" in sys.argv[1:]:
    os.makedirs("tree/links", exist_ok=True)
    for i in range(20):
        os.symlink("../d%03d/f%03d.txt" % (i, i), "tree/links/s%02d" % i)
        os.link("tree/d%03d/f%03d.txt" % (i, i + 1), "tree/links/h%02d" % i)
        with open("tree/links/m%02d" % i, "wb") as h:
            h.write(b"mode")
        os.chmod("tree/links/m%02d" % i, [0o600, 0o755, 0o444, 0o700][i % 4])
        os.utime("tree/links/m%02d" % i, (1000000000 + i, 1000000000 + i * 3600))
