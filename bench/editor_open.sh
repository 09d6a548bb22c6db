#!/usr/bin/env bash
# Opening a large text: the editor (bench_ScrivletLargeText: from the command line until the whole
# text is in the document) against vim reading the same text and quitting
# (`vim -u NONE -i NONE -N -n -es -c 'q!' FILE`). The text is the one the editor bench writes
# (CP1251 Cyrillic and Latin lines, CR LF). Medians of RUNS (default 5) alternating runs (editor,
# vim, editor, vim, ...); ratio = editor time / vim time (lower is better); peak resident sizes.
# Usage: [RUNS=5] bench/editor_open.sh [build-folder] [MB]
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
MB=${2:-50}
RUNS=${RUNS:-5}
BENCH=$(realpath "$BUILD/bench/bench_ScrivletLargeText")
command -v vim >/dev/null || { echo "needs vim"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
python3 - "$MB" <<'PY'
import sys
line = b"\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0! The quick brown fox jumps over the lazy dog 0123456789\r\n"
block = line * 1000
want = int(sys.argv[1]) << 20
with open("big.txt", "wb") as f:
    n = 0
    while n < want:
        f.write(block); n += len(block)
    f.write(b"zebra near the end\r\n" + line)
PY
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: > ed; : > vi
for _ in $(seq "$RUNS"); do
    # The editor's own figures: first screen plus the rest of the text, in ms; its peak in MB.
    out=$(QT_QPA_PLATFORM=offscreen "$BENCH" "$MB" 2>/dev/null || true)
    first=$(sed -n 's/^first screen \([0-9]*\) ms.*/\1/p' <<<"$out")
    rest=$(sed -n 's/.*whole text in \([0-9]*\) ms later.*/\1/p' <<<"$out")
    peak=$(sed -n 's/^memory: peak \([0-9.]*\) MB.*/\1/p' <<<"$out")
    echo "$(awk "BEGIN { print ($first + $rest) / 1000 }") $peak" >> ed
    /usr/bin/time -f '%e %M' -o tm vim -u NONE -i NONE -N -n -es -c 'q!' big.txt </dev/null >/dev/null 2>&1 || true
    awk '{ print $1, $2 / 1024 }' tm >> vi
done
e=$(cut -d' ' -f1 ed | median); v=$(cut -d' ' -f1 vi | median)
printf 'open %d MB text: editor %.2f s, vim %.2f s, ratio %.2f; peak RSS editor %.0f MB / vim %.0f MB\n' "$MB" "$e" "$v" \
    "$(awk "BEGIN { print $e / $v }")" "$(cut -d' ' -f2 ed | sort -g | tail -1)" "$(cut -d' ' -f2 vi | sort -g | tail -1)"
