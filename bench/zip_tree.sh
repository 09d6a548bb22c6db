#!/usr/bin/env bash
# ZIP engine on trees of small files against its peers, on the same data in one run:
#   extract  20,000 small deflated files          vs unzip -qo and bsdtar -xf
#   delete   one entry of a 100,000-entry archive vs zip -d
#   create   the 20,000-file tree at level 6       vs zip -qr -6
# Each pair runs alternately (ours, peer, ours, peer, ...) RUNS times (default 5); the script prints
# the median wall time of each side, the ratio  vexlo median / peer median  (below 1: Vexlo is
# faster; 0.5 means twice as fast) and the peak resident size of each side (largest of its runs).
# Usage: bench/zip_tree.sh [BUILD_DIR] [RUNS]   (BUILD_DIR holds vexlo-arc)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-$(dirname "$0")/../build}
RUNS=${2:-5}
ARC="$(realpath "$BUILD")/vexlo-arc"
[ -x "$ARC" ] || { echo "no $ARC: build first" >&2; exit 1; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-bench-ziptree-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

python3 - <<'PY'
import os, random
random.seed(3)
words = [("w%d" % i).encode() for i in range(3000)]
def text(n):
    out = bytearray()
    while len(out) < n:
        out += b" ".join(random.choice(words) for _ in range(10)) + b"\n"
    return bytes(out[:n])
for k in range(20000):
    d = "tree/d%03d/s%d" % (k % 200, k % 3)
    os.makedirs(d, exist_ok=True)
    with open("%s/f%05d.txt" % (d, k), "wb") as f:
        f.write(text(200 + (k * 37) % 3800))
os.makedirs("many", exist_ok=True)
for k in range(100000):
    with open("many/e%06d" % k, "wb") as f:
        f.write(b"x" * (k % 64))
PY
(cd tree && zip -qr -6 ../small.zip .)
(cd many && zip -qr -0 ../many.zip .)
echo "data: small.zip $(stat -c %s small.zip) bytes (20,000 deflated files), many.zip $(stat -c %s many.zip) bytes (100,000 entries)"

. "$HERE/pairs.sh"

fresh='rm -rf out; mkdir out'
for _ in $(seq "$RUNS"); do
    run vx "$fresh" "$ARC" extract small.zip out
    run uz "$fresh" unzip -qo small.zip -d out
done
report "extract 20,000 small files" vx uz unzip
for _ in $(seq "$RUNS"); do
    run vx "$fresh" "$ARC" extract small.zip out
    run bt "$fresh" bsdtar -xf small.zip -C out
done
report "extract 20,000 small files" vx bt bsdtar

copy='cp many.zip d.zip'
for _ in $(seq "$RUNS"); do
    run vx "$copy" "$ARC" delete d.zip e050000
    run zd "$copy" zip -qd d.zip e050000
done
report "delete 1 of 100,000 entries" vx zd "zip -d"

new='rm -f new.zip'
for _ in $(seq "$RUNS"); do
    run vx "$new" sh -c "cd tree && '$ARC' add ../new.zip -l 6 ."
    run zp "$new" sh -c "cd tree && zip -qr -6 ../new.zip ."
done
vs=$(cd tree && "$ARC" add ../new.zip -l 6 . >/dev/null 2>&1; stat -c %s ../new.zip); rm -f new.zip
zs=$(cd tree && zip -qr -6 ../new.zip . ; stat -c %s ../new.zip); rm -f new.zip
report "create 20,000 files, level 6" vx zp "zip -6"
echo "sizes: vexlo $vs bytes, zip -6 $zs bytes"
