#!/usr/bin/env bash
# TAR, GZIP, BZIP2 and compress against the command-line tools on the same data, in one run.
# - tar: extracting and creating a tree of 20,000 small files (GNU tar, bsdtar);
# - gzip: decoding 256 MiB (gzip -d, and pigz -d when installed);
# - bzip2: decoding 64 MiB (bzip2 -d); compress: decoding 64 MiB (uncompress).
# Each figure is the median of five runs alternating between ours and the peer (ours, peer, ours,
# ...); a ratio is our time / the peer's time (lower is better; below 1 we are faster), printed with
# the peak resident sizes.
# Usage: bench/tar_streams.sh [build-folder]
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
ARC=$(realpath "$BUILD/vexlo-arc")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
python3 - <<'PY'
import os, random
random.seed(3)
words = [("w%d" % i) for i in range(3000)]
for d in range(200):
    os.makedirs("tree/d%03d" % d, exist_ok=True)
    for f in range(100):
        with open("tree/d%03d/f%03d.txt" % (d, f), "w") as h:
            h.write(" ".join(random.choice(words) for _ in range(random.randint(20, 400))))
def mixed(path, mib):
    with open(path, "wb") as h:
        for i in range(mib * 16):
            if random.random() < 0.3:
                h.write(os.urandom(65536))
            else:
                h.write((" ".join(random.choice(words) for _ in range(12000)) + "\n").encode()[:65536])
mixed("big.bin", 256)
mixed("mid.bin", 64)
PY
tar -cf tree.tar tree
gzip -6 -k big.bin
bzip2 -k mid.bin
compress -c mid.bin > mid.bin.Z
# One run of a shell command in an emptied out/: "seconds peak-KiB" (output thrown away).
run1() {
    rm -rf out && mkdir out
    /usr/bin/time -f '%e %M' -o tm sh -c "$1" >/dev/null 2>&1
    cat tm
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# row LABEL OURS PEER-NAME PEER: five runs alternating between ours and the peer, then the medians,
# the ratio (our time / the peer's) and the peak resident sizes.
row() {
    : > t_o; : > t_p
    for _ in 1 2 3 4 5; do
        run1 "$2" >> t_o
        run1 "$4" >> t_p
    done
    local o p
    o=$(cut -d' ' -f1 t_o | median); p=$(cut -d' ' -f1 t_p | median)
    printf '  %-10s ours %6.2f s  %-10s %6.2f s  ratio %.2f  peak RSS %d/%d MB\n' "$1" "$o" "$3" "$p" \
        "$(awk "BEGIN { print $o / $p }")" "$(( $(cut -d' ' -f2 t_o | sort -g | tail -1) / 1024 ))" \
        "$(( $(cut -d' ' -f2 t_p | sort -g | tail -1) / 1024 ))"
}
echo "TAR, 20,000 files"
row extract "'$ARC' extract tree.tar out" "GNU tar" "tar -xf tree.tar -C out"
row extract "'$ARC' extract tree.tar out" "bsdtar" "bsdtar -xf tree.tar -C out"
row create "rm -f out.tar && '$ARC' add out.tar tree" "GNU tar" "tar -cf out/x.tar tree"
row create "rm -f out.tar && '$ARC' add out.tar tree" "bsdtar" "bsdtar -cf out/x.tar tree"
echo "GZIP decode, 256 MiB"
row decode "'$ARC' extract big.bin.gz out" "gzip -d" "gzip -dc big.bin.gz > out/big.bin"
if command -v pigz >/dev/null; then row decode "'$ARC' extract big.bin.gz out" "pigz -d" "pigz -dc big.bin.gz > out/big.bin"; fi
echo "BZIP2 decode, 64 MiB"
row decode "'$ARC' extract mid.bin.bz2 out" "bzip2 -d" "bzip2 -dc mid.bin.bz2 > out/mid.bin"
echo "compress decode, 64 MiB"
row decode "'$ARC' extract mid.bin.Z out" "uncompress" "uncompress -c mid.bin.Z > out/mid.bin"
