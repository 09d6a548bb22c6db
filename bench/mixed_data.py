#!/usr/bin/env python3
# Writes MIB MiB of mixed data to OUT for the decoder benches: three fifths text from the
# system's headers and documents, two fifths binary from its libraries, in 1 MiB pieces, the
# same bytes on every run of one machine.
import os, sys
want = int(sys.argv[1]) << 20
target = sys.argv[2]
def files(roots, exts):
    for root in roots:
        for d, subs, names in os.walk(root):
            subs.sort()
            for n in sorted(names):
                p = os.path.join(d, n)
                if os.path.islink(p) or not os.path.isfile(p): continue
                if exts and not n.endswith(exts): continue
                yield p
def pieces(gen, size=1 << 20):
    buf = b""
    for p in gen:
        try:
            with open(p, "rb") as f: buf += f.read()
        except OSError:
            continue
        while len(buf) >= size:
            yield buf[:size]; buf = buf[size:]
text = pieces(files(["/usr/include", "/usr/share/doc", "/usr/share/perl", "/usr/share/X11", "/usr/share/i18n"], (".h", ".txt", ".pm", ".pl", ".py", "", ".html")))
binary = pieces(files(["/usr/lib/x86_64-linux-gnu", "/usr/bin"], ()))
with open(target, "wb") as out:
    done = 0; i = 0
    while done < want:
        src = binary if i % 5 in (1, 3) else text   # two fifths binary
        try:
            b = next(src)
        except StopIteration:
            b = next(binary if src is text else text)
        out.write(b); done += len(b); i += 1
