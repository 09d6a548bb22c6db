#!/usr/bin/env bash
# Opening a large text: the editor (bench_ScrivletLargeText: from the command line until the whole
# text is in the document) against vim reading the same text and quitting
# (`vim -u NONE -i NONE -N -n -es -c 'q!' FILE`). The text is the one the editor bench writes
# (CP1251 Cyrillic and Latin lines, CR LF). For each size, medians of RUNS (default 5) alternating
# runs (editor, vim, editor, vim, ...); ratio = editor time / vim time (lower is better). Memory:
# the editor's peak resident size once the whole text is in (before the bench's find and save),
# vim's peak (/usr/bin/time), medians, and their ratio.
# Usage: [RUNS=5] [CPUS=0-3] bench/editor_open.sh [build-folder] [MB ...]   (sizes default: 50 200)
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
shift || true
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(50 200)
RUNS=${RUNS:-5}
PIN=()
[ -n "${CPUS:-}" ] && PIN=(taskset -c "$CPUS")
BENCH=$(realpath "$BUILD/bench/bench_ScrivletLargeText")
command -v vim >/dev/null || { echo "needs vim"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "cores: ${CPUS:-all ($(nproc))}; load: $(uptime | sed 's/.*load average: //')"
for MB in "${SIZES[@]}"; do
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
    : > ed; : > vi
    for _ in $(seq "$RUNS"); do
        # The editor's own figures: first screen, then the rest of the text, in ms; its peak in MB.
        out=$(QT_QPA_PLATFORM=offscreen "${PIN[@]}" "$BENCH" "$MB" 2>/dev/null || true)
        first=$(sed -n 's/^first screen \([0-9]*\) ms.*/\1/p' <<<"$out")
        rest=$(sed -n 's/.*whole text in \([0-9]*\) ms later.*/\1/p' <<<"$out")
        peak=$(sed -n 's/^opened: peak \([0-9.]*\) MB.*/\1/p' <<<"$out")
        echo "$(awk "BEGIN { print ($first + $rest) / 1000 }") $peak $(awk "BEGIN { print $first / 1000 }")" >> ed
        /usr/bin/time -f '%e %M' -o tm "${PIN[@]}" vim -u NONE -i NONE -N -n -es -c 'q!' big.txt </dev/null >/dev/null 2>&1 || true
        awk '{ print $1, $2 / 1024 }' tm >> vi
    done
    e=$(cut -d' ' -f1 ed | median); f=$(cut -d' ' -f3 ed | median); v=$(cut -d' ' -f1 vi | median)
    em=$(cut -d' ' -f2 ed | median); vm=$(cut -d' ' -f2 vi | median)
    printf 'open %d MB text: editor %.2f s (first screen %.2f s), vim %.2f s, ratio %.2f (first screen %.2f); ' \
        "$MB" "$e" "$f" "$v" "$(awk "BEGIN { print $e / $v }")" "$(awk "BEGIN { print $f / $v }")"
    printf 'peak RSS editor %.0f MB / vim %.0f MB, ratio %.2f\n' "$em" "$vm" "$(awk "BEGIN { print $em / $vm }")"
done
