#!/usr/bin/env bash
# Packing speed of the ZIP writer against zip, bsdtar --format zip and 7zz -mmt1, at deflate
# levels 1 and 6, on a mixed 256 MiB tree and on 20,000 small files. Prints seconds and the ratio
# vexlo / peer (below 1: vexlo is faster) and the archive sizes.
# Usage: bench/pack_zip.sh [BUILD_DIR]
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
ARC=$(realpath "$BUILD/vexlo-arc")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-bench-zip.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# Mixed tree: text (compressible), random (incompressible), zeros, a few large and many medium
# files; about 256 MiB in all.
mkdir -p mixed
python3 - <<'PY'
import os, random
random.seed(7)
words = [("w%d" % i).encode() for i in range(5000)]
def text(n):
    out = bytearray()
    while len(out) < n:
        out += b" ".join(random.choice(words) for _ in range(12)) + b"\n"
    return bytes(out[:n])
total = 0
i = 0
while total < 256 * 1024 * 1024:
    kind = i % 4
    size = [3 << 20, 1 << 20, 512 << 10, 8 << 20][kind]
    d = "mixed/d%02d" % (i % 16)
    os.makedirs(d, exist_ok=True)
    with open("%s/f%04d.%s" % (d, i, ["txt", "bin", "log", "dat"][kind]), "wb") as f:
        if kind == 1: f.write(os.urandom(size))
        elif kind == 3: f.write(bytes(size // 2) + text(size // 2))
        else: f.write(text(size))
    total += size
    i += 1
os.makedirs("small", exist_ok=True)
for k in range(20000):
    d = "small/s%02d" % (k % 50)
    os.makedirs(d, exist_ok=True)
    with open("%s/f%05d.txt" % (d, k), "wb") as f:
        f.write(text(200 + (k * 37) % 3000))
PY
sync

best() {  # best of two runs, seconds
    local best=999999
    for _ in 1 2; do
        rm -f out.zip
        local s=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        local e=$(date +%s.%N)
        best=$(echo "$e - $s" | bc -l | awk -v b="$best" '{ print ($1 < b) ? $1 : b }')
    done
    echo "$best"
}

printf "%-7s %-5s %9s %9s %9s %9s   %7s %7s %7s\n" data level vexlo zip bsdtar 7zz "v/zip" "v/bsd" "v/7zz"
for data in mixed small; do
    for level in 1 6; do
        v=$(best "$ARC" add out.zip -l $level $data); vs=$(stat -c %s out.zip)
        z=$(best zip -qr -$level out.zip $data); zs=$(stat -c %s out.zip)
        b=$(best bsdtar --format zip --options zip:compression-level=$level -cf out.zip $data); bs=$(stat -c %s out.zip)
        s=$(best 7zz a -tzip -mmt1 -mx=$level out.zip $data); ss=$(stat -c %s out.zip)
        printf "%-7s %-5s %9.2f %9.2f %9.2f %9.2f   %7.2f %7.2f %7.2f\n" $data $level $v $z $b $s \
            $(echo "$v/$z" | bc -l) $(echo "$v/$b" | bc -l) $(echo "$v/$s" | bc -l)
        printf "%-7s %-5s sizes MiB: vexlo %.1f zip %.1f bsdtar %.1f 7zz %.1f\n" $data $level \
            $(echo "$vs/1048576" | bc -l) $(echo "$zs/1048576" | bc -l) $(echo "$bs/1048576" | bc -l) $(echo "$ss/1048576" | bc -l)
    done
done
