#!/usr/bin/env bash
# Opening a large text: the editor (bench_ScrivletLargeText: from the command line until the text
# is on screen and the editor waits for the user, which for a text put in as it is needed is before
# the whole text is in) against vim reading the same text and quitting
# (`vim -u NONE -i NONE -N -n -es -c 'q!' FILE`). The text is the one the editor bench writes
# (CP1251 Cyrillic and Latin lines, CR LF). For each size, medians of RUNS (default 5) alternating
# runs (editor, vim, editor, vim, ...); ratio = editor time / vim time (lower is better). Memory:
# the editor's peak resident size once it waits for the user (before the bench's find and save),
# vim's peak (/usr/bin/time), medians, and their ratio. A second line gives what the whole text costs
# (open, then Ctrl+End, which puts all of it in) and the peak after the bench's find, edit and save.
# BASE=another build folder runs that editor too, in the same rounds.
# Usage: [RUNS=5] [CPUS=0-3] [BASE=folder] bench/editor_open.sh [build-folder] [MB ...]   (sizes default: 50 200)
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
shift || true
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(50 200)
RUNS=${RUNS:-5}
PIN=()
[ -n "${CPUS:-}" ] && PIN=(taskset -c "$CPUS")
BENCH=$(realpath "$BUILD/bench/bench_ScrivletLargeText")
if [ -n "${BASE:-}" ]; then BASE_BENCH=$(realpath "$BASE/bench/bench_ScrivletLargeText"); fi
command -v vim >/dev/null || { echo "needs vim"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# One run of an editor bench: its first screen, the rest of the text, open + Ctrl+End (s), and its
# peaks (MB) once open and after the steps, as one line of the file named.
run_editor() {
    local out first rest peak end peak2
    out=$(QT_QPA_PLATFORM=offscreen "${PIN[@]}" "$1" "$MB" 2>/dev/null || true)
    first=$(sed -n 's/^first screen \([0-9]*\) ms.*/\1/p' <<<"$out")
    rest=$(sed -n 's/.*whole text in \([0-9]*\) ms later.*/\1/p' <<<"$out")
    peak=$(sed -n 's/^opened: peak \([0-9.]*\) MB.*/\1/p' <<<"$out")
    end=$(sed -n 's/.*Ctrl+End \([0-9]*\) ms.*/\1/p' <<<"$out")
    peak2=$(sed -n 's/^memory: peak \([0-9.]*\) MB.*/\1/p' <<<"$out")
    echo "$(awk "BEGIN { print ($first + $rest) / 1000 }") $peak $(awk "BEGIN { print $first / 1000 }") $(awk "BEGIN { print ($first + $rest + $end) / 1000 }") $peak2" >> "$2"
}
# The medians of one editor's lines against vim's ($v s, $vm MB).
report() {
    local e f em w wm
    e=$(cut -d' ' -f1 "$1" | median); em=$(cut -d' ' -f2 "$1" | median); f=$(cut -d' ' -f3 "$1" | median)
    w=$(cut -d' ' -f4 "$1" | median); wm=$(cut -d' ' -f5 "$1" | median)
    printf '  %s: open %.2f s (first screen %.2f s), ratio %.2f; peak RSS %.0f MB, ratio %.2f\n' \
        "$2" "$e" "$f" "$(awk "BEGIN { print $e / $v }")" "$em" "$(awk "BEGIN { print $em / $vm }")"
    printf '    the whole text in (open, then Ctrl+End) %.2f s, ratio %.2f; peak RSS after find, edit and save %.0f MB, ratio %.2f\n' \
        "$w" "$(awk "BEGIN { print $w / $v }")" "$wm" "$(awk "BEGIN { print $wm / $vm }")"
}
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
    : > vi; : > ed; : > base
    for _ in $(seq "$RUNS"); do
        if [ -n "${BASE:-}" ]; then run_editor "$BASE_BENCH" base; fi
        run_editor "$BENCH" ed
        /usr/bin/time -f '%e %M' -o tm "${PIN[@]}" vim -u NONE -i NONE -N -n -es -c 'q!' big.txt </dev/null >/dev/null 2>&1 || true
        awk '{ print $1, $2 / 1024 }' tm >> vi
    done
    v=$(cut -d' ' -f1 vi | median); vm=$(cut -d' ' -f2 vi | median)
    printf 'open %d MB text: vim %.2f s, peak RSS %.0f MB\n' "$MB" "$v" "$vm"
    if [ -n "${BASE:-}" ]; then report base "base editor"; fi
    report ed "editor"
done
