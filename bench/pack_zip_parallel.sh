#!/usr/bin/env bash
# ZIP creation on several cores: "vexlo-arc add -l 6" (deflate workers = the cores it may use)
# against zip -6 and pigz -6 on the same data, all pinned to the same cores with taskset.
#   big:   one file of BIG_MIB MiB of mixed data (text, random runs, zeros); pigz packs the same
#          file to .gz (one stream, same deflate), zip and vexlo to a one-entry ZIP;
#   small: a tree of SMALL_COUNT files of 200 B .. 30 KB (text, every seventh random); zip -r and
#          vexlo (pigz has no tree form, so it is left out of this row).
# Rounds alternate vexlo (parallel), vexlo on one thread (VEXLO_PACK_THREADS=1: the writer as it
# was), zip and pigz; each figure is the median of RUNS rounds. Prints seconds, ratio vexlo / peer
# (below 1: vexlo is faster), peak resident sizes and output sizes, and checks every archive.
# Usage: bench/pack_zip_parallel.sh [BUILD_DIR] [CORES (taskset list, default 0-3)]
# Environment: BIG_MIB (default 1024), SMALL_COUNT (default 20000), RUNS (default 5),
#              PACK_DATA (folder to keep the data in between runs; default a temporary one).
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
CORES=${2:-0-3}
BIG_MIB=${BIG_MIB:-1024}
SMALL_COUNT=${SMALL_COUNT:-20000}
RUNS=${RUNS:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
ARC=$(realpath "$BUILD/vexlo-arc")
source "$HERE/alternate.sh"
for t in zip pigz unzip taskset; do command -v $t >/dev/null || { echo "needs $t"; exit 1; }; done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-bench-pzip.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
DATA=${PACK_DATA:-$WORK/data}
mkdir -p "$DATA"
cd "$DATA"
if [ ! -f "big-$BIG_MIB.dat" ]; then
    python3 - "$BIG_MIB" <<'PY'
import os, random, sys
mib = int(sys.argv[1])
random.seed(7)
words = [("w%d" % i).encode() for i in range(5000)]
with open("big-%d.dat" % mib, "wb") as f:
    left = mib << 20
    while left > 0:
        k = random.random()
        if k < 0.75: b = b" ".join(random.choice(words) for _ in range(2000)) + b"\n"
        elif k < 0.9: b = os.urandom(8192)
        else: b = bytes(16384)
        b = b[:left]
        f.write(b)
        left -= len(b)
PY
fi
if [ ! -d "small-$SMALL_COUNT" ]; then
    python3 - "$SMALL_COUNT" <<'PY'
import os, random, sys
n = int(sys.argv[1])
random.seed(5)
words = [("w%d" % i).encode() for i in range(5000)]
root = "small-%d" % n
for k in range(n):
    d = "%s/s%02d" % (root, k % 50)
    os.makedirs(d, exist_ok=True)
    size = 200 + (k * 37) % 30000
    if k % 7 == 0: data = os.urandom(size)
    else:
        out = bytearray()
        while len(out) < size: out += b" ".join(random.choice(words) for _ in range(12)) + b"\n"
        data = bytes(out[:size])
    with open("%s/f%05d.txt" % (d, k), "wb") as f: f.write(data)
PY
fi
sync
OUT=$WORK/out
mkdir -p "$OUT"
PIN=(taskset -c "$CORES")
NCORES=$("${PIN[@]}" nproc)

run_row() {  # label input
    local label=$1 input=$2
    local fv=$WORK/$label.v fs=$WORK/$label.s fz=$WORK/$label.z fp=$WORK/$label.p
    : > "$fv"; : > "$fs"; : > "$fz"; : > "$fp"
    local zipargs=(-q -6) pig=1
    [ -d "$input" ] && { zipargs=(-qr -6); pig=0; }
    for ((i = 0; i < RUNS; i++)); do
        rm -f "$OUT"/*
        timed "$fv" "${PIN[@]}" "$ARC" add "$OUT/v.zip" -l 6 "$input"
        timed "$fs" env VEXLO_PACK_THREADS=1 "${PIN[@]}" "$ARC" add "$OUT/s.zip" -l 6 "$input"
        timed "$fz" "${PIN[@]}" zip "${zipargs[@]}" "$OUT/z.zip" "$input"
        if [ $pig = 1 ]; then timed "$fp" "${PIN[@]}" sh -c "pigz -6 -p $NCORES -c '$input' > '$OUT/p.gz'"; fi
    done
    unzip -tqq "$OUT/v.zip" >/dev/null || echo "!! $label: unzip -t failed on vexlo's archive"
    local v s z p
    v=$(median "$fv" 1); s=$(median "$fs" 1); z=$(median "$fz" 1); p=$(median "$fp" 1)
    printf "%-6s vexlo %7.2fs  one-thread %7.2fs  zip -6 %7.2fs  pigz -6 %7s   vexlo/zip %s  one-thread/zip %s  vexlo/pigz %s\n" \
        "$label" "$(awk -v u="$v" 'BEGIN{print u/1e6}')" "$(awk -v u="$s" 'BEGIN{print u/1e6}')" \
        "$(awk -v u="$z" 'BEGIN{print u/1e6}')" "$( [ $pig = 1 ] && awk -v u="$p" 'BEGIN{printf "%.2fs", u/1e6}' || echo -)" \
        "$(ratio "$v" "$z")" "$(ratio "$s" "$z")" "$( [ $pig = 1 ] && ratio "$v" "$p" || echo -)"
    printf "%-6s peak MB: vexlo %s  one-thread %s  zip %s  pigz %s\n" "$label" "$(mb "$(median "$fv" 2)")" \
        "$(mb "$(median "$fs" 2)")" "$(mb "$(median "$fz" 2)")" "$( [ $pig = 1 ] && mb "$(median "$fp" 2)" || echo -)"
    printf "%-6s bytes: vexlo %s  one-thread %s  zip %s  pigz %s  (vexlo/zip %s)\n" "$label" \
        "$(stat -c %s "$OUT/v.zip")" "$(stat -c %s "$OUT/s.zip")" "$(stat -c %s "$OUT/z.zip")" \
        "$( [ -f "$OUT/p.gz" ] && stat -c %s "$OUT/p.gz" || echo -)" \
        "$(awk -v a="$(stat -c %s "$OUT/v.zip")" -v b="$(stat -c %s "$OUT/z.zip")" 'BEGIN{printf "%.4f", a/b}')"
}

echo "cores: $CORES ($NCORES), runs: $RUNS, load: $(uptime | sed 's/.*load average: //')"
run_row big "big-$BIG_MIB.dat"
run_row small "small-$SMALL_COUNT"
echo "load after: $(uptime | sed 's/.*load average: //')"
