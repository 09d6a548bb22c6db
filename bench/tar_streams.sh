#!/usr/bin/env bash
# TAR, GZIP, BZIP2 and compress against the command-line tools on the same data, in one run.
# - tar: extracting and creating a tree of 20,000 small files (GNU tar, bsdtar);
# - gzip: decoding 256 MiB (gzip -d, and pigz -d when installed);
# - bzip2: decoding 64 MiB (bzip2 -d); compress: decoding 64 MiB (uncompress).
# Each figure is the median of five alternating runs; a ratio is our time / the peer's time
# (below 1: we are faster).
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
now() { date +%s.%N; }
# median of five runs of a command (its output thrown away)
median() {
    local t=() s e
    for _ in 1 2 3 4 5; do
        rm -rf out && mkdir out
        s=$(now); "$@" >/dev/null 2>&1; e=$(now)
        t+=("$(awk "BEGIN { print $e - $s }")")
    done
    printf '%s\n' "${t[@]}" | sort -g | sed -n 3p
}
row() {  # label ours peer-name peer-time
    printf '  %-34s ours %6.2f s  %-10s %6.2f s  ratio %.2f\n' "$1" "$2" "$3" "$4" "$(awk "BEGIN { print $2 / $4 }")"
}
echo "TAR, 20,000 files"
ours=$(median "$ARC" extract tree.tar out)
row "extract" "$ours" "GNU tar" "$(median tar -xf tree.tar -C out)"
row "extract" "$ours" "bsdtar" "$(median bsdtar -xf tree.tar -C out)"
ours=$(median sh -c "rm -f out.tar && '$ARC' add out.tar tree")
row "create" "$ours" "GNU tar" "$(median tar -cf out/x.tar tree)"
row "create" "$ours" "bsdtar" "$(median bsdtar -cf out/x.tar tree)"
echo "GZIP decode, 256 MiB"
ours=$(median "$ARC" extract big.bin.gz out)
row "decode" "$ours" "gzip -d" "$(median sh -c 'gzip -dc big.bin.gz > out/big.bin')"
if command -v pigz >/dev/null; then row "decode" "$ours" "pigz -d" "$(median sh -c 'pigz -dc big.bin.gz > out/big.bin')"; fi
echo "BZIP2 decode, 64 MiB"
row "decode" "$(median "$ARC" extract mid.bin.bz2 out)" "bzip2 -d" "$(median sh -c 'bzip2 -dc mid.bin.bz2 > out/mid.bin')"
echo "compress decode, 64 MiB"
row "decode" "$(median "$ARC" extract mid.bin.Z out)" "uncompress" "$(median sh -c 'uncompress -c mid.bin.Z > out/mid.bin')"
