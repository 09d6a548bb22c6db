#!/usr/bin/env bash
# The ACE LZ77 decoder against our LZH decoder on the same data, in one run: 64 MiB of mixed data
# (text-like lines and a quarter of random bytes) packed once as an ACE archive with one LZ77
# member (bench_AceEncode: 1 MiB dictionary, Huffman blocks) and once as an LHA archive (-lh5- and
# -lh6- from our own encoder). `vexlo-arc test` decodes each (CRC included, nothing written),
# alternating, 7 runs; medians, MB/s of unpacked data, peak resident size, and the ratio
# ACE MB/s / LZH MB/s (1.0 = as fast; the aim is at least 0.67).
# Usage: bench/ace.sh [build-folder] [MiB] [runs]
set -euo pipefail
BUILD=$(realpath "${1:-$(dirname "$0")/../build}")
MIB=${2:-64}
RUNS=${3:-7}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/alternate.sh"
ARC=$BUILD/vexlo-arc
ENC=$BUILD/bench/bench_AceEncode
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
mkdir src
python3 "$HERE/mixed_data.py" "$MIB" src/data.bin
SIZE=$(stat -c %s src/data.bin)
"$ENC" src/data.bin x.ace
(cd src && "$ARC" add ../lh5.lzh -m lh5 data.bin >/dev/null && "$ARC" add ../lh6.lzh -m lh6 data.bin >/dev/null)
for f in x.ace lh5.lzh lh6.lzh; do
    "$ARC" test "$f" >/dev/null || { echo "$f does not test clean" >&2; exit 1; }
done
for r in $(seq "$RUNS"); do
    for f in x.ace lh5.lzh lh6.lzh; do timed "t.$f" "$ARC" test "$f"; done
done
mbs() { awk -v s="$SIZE" -v u="$1" 'BEGIN { printf "%.1f", s / u }'; }
echo "unpacked: $SIZE bytes; runs: $RUNS (medians)"
printf "%-10s %12s %10s %8s %10s\n" archive packed ms MB/s "peak MB"
for f in x.ace lh5.lzh lh6.lzh; do
    us=$(median "t.$f" 1)
    printf "%-10s %12s %10s %8s %10s\n" "$f" "$(stat -c %s "$f")" "$(ms "$us")" "$(mbs "$us")" "$(mb "$(median "t.$f" 2)")"
done
ace=$(median t.x.ace 1)
echo "ACE MB/s / LZH -lh5- MB/s: $(ratio "$(median t.lh5.lzh 1)" "$ace")"
echo "ACE MB/s / LZH -lh6- MB/s: $(ratio "$(median t.lh6.lzh 1)" "$ace")"
