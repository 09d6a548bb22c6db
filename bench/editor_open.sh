#!/usr/bin/env bash
# A large text in the editor against vim on the same text (CP1251 Cyrillic and Latin lines, CR LF,
# "zebra" on the line before the last), for each size (MB, default 50 and 200):
#   open         the editor (bench_ScrivletLargeText) from the command line until the text is on
#                screen and the editor waits for the user | vim -es reading the file and quitting;
#   Ctrl+End     the editor's key after the open, until it is idle again | vim -es -c 'normal G';
#   PgDn         Ctrl+Home, then PgDn | vim -es -c 'exe "normal \<C-F>"';
#   find to end  F3 for "zebra" from the start, until it is selected | vim -es -c '/zebra'.
# vim does each step in a process of its own (open, the step, quit), so each step is compared as
# open + step on both sides: ratio = editor (open + step) / vim (open + step), lower is better. The
# editor's step alone is printed too (the goal is within 0.5 s), and vim's step alone as its
# (open + step) less its open. Memory: the editor's peak resident size after all steps (the steps
# and an edit and save), vim's peak over its runs (/usr/bin/time), and their ratio; and the editor's
# peak against the file's size. RUNS (default 5) rounds, each the editor then each vim run,
# alternating; medians. BASE=another build folder runs that editor too, in the same rounds.
# Usage: [RUNS=5] [CPUS=0-3] [BASE=folder] bench/editor_open.sh [build-folder] [MB ...]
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
col() { cut -d' ' -f"$2" "$1" | median; }
# One run of an editor bench as one line of the file named: open, Ctrl+End, PgDn, find (s), peak
# after the steps (MB).
run_editor() {
    local out open end page find peak
    out=$(QT_QPA_PLATFORM=offscreen "${PIN[@]}" "$1" "$MB" 2>/dev/null || true)
    open=$(sed -n 's/^first screen \([0-9]*\) ms.*/\1/p' <<<"$out")
    local rest; rest=$(sed -n 's/.*whole text in \([0-9]*\) ms later.*/\1/p' <<<"$out")
    end=$(sed -n 's/.*Ctrl+End \([0-9]*\) ms.*/\1/p' <<<"$out")
    page=$(sed -n 's/.*PgDn \([0-9]*\) ms.*/\1/p' <<<"$out")
    [ -n "$page" ] || page=0
    find=$(sed -n 's/.*find near the end \([0-9]*\) ms.*/\1/p' <<<"$out")
    peak=$(sed -n 's/^memory: peak \([0-9.]*\) MB.*/\1/p' <<<"$out")
    grep -q 'reached the end: yes' <<<"$out" || echo "  ($1: did not reach the end)" >&2
    echo "$(awk "BEGIN { print ($open + $rest) / 1000, $end / 1000, $page / 1000, $find / 1000, $peak }")" >> "$2"
}
# One vim run: its time (s) and peak (MB) as a line of the file named.
run_vim() {
    local file=$1; shift
    /usr/bin/time -f '%e %M' -o tm "${PIN[@]}" vim -u NONE -i NONE -N -n -es "$@" -c 'q!' big.txt </dev/null >/dev/null 2>&1 || true
    awk '{ print $1, $2 / 1024 }' tm >> "$file"
}
report() {
    local o e p f m
    o=$(col "$1" 1); e=$(col "$1" 2); p=$(col "$1" 3); f=$(col "$1" 4); m=$(col "$1" 5)
    printf '  %s: open %.2f s, ratio %.2f\n' "$2" "$o" "$(awk "BEGIN { print $o / $vo }")"
    printf '    Ctrl+End %.3f s (open + Ctrl+End %.2f s, ratio %.2f)\n' "$e" "$(awk "BEGIN { print $o + $e }")" \
        "$(awk "BEGIN { print ($o + $e) / $ve }")"
    printf '    PgDn %.3f s (open + PgDn %.2f s, ratio %.2f)\n' "$p" "$(awk "BEGIN { print $o + $p }")" \
        "$(awk "BEGIN { print ($o + $p) / $vp }")"
    printf '    find to the end %.3f s (open + find %.2f s, ratio %.2f)\n' "$f" "$(awk "BEGIN { print $o + $f }")" \
        "$(awk "BEGIN { print ($o + $f) / $vf }")"
    printf '    peak RSS %.0f MB (%.2f x the file), ratio to vim %.2f\n' "$m" "$(awk "BEGIN { print $m / $MB }")" \
        "$(awk "BEGIN { print $m / $vm }")"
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
    : > ed; : > base; : > vo; : > ve; : > vp; : > vf
    for _ in $(seq "$RUNS"); do
        if [ -n "${BASE:-}" ]; then run_editor "$BASE_BENCH" base; fi
        run_editor "$BENCH" ed
        run_vim vo
        run_vim ve -c 'normal G'
        run_vim vp -c 'exe "normal \<C-F>"'
        run_vim vf -c '/zebra'
    done
    vo=$(col vo 1); ve=$(col ve 1); vp=$(col vp 1); vf=$(col vf 1)
    vm=$(cat vo ve vp vf | cut -d' ' -f2 | sort -g | tail -1)
    printf '%d MB text, %d runs: vim open %.2f s, open + G %.2f s, open + Ctrl-F %.2f s, open + /zebra %.2f s; peak RSS %.0f MB\n' \
        "$MB" "$RUNS" "$vo" "$ve" "$vp" "$vf" "$vm"
    printf '  vim steps alone: G %.3f s, Ctrl-F %.3f s, /zebra %.3f s\n' "$(awk "BEGIN { print $ve - $vo }")" \
        "$(awk "BEGIN { print $vp - $vo }")" "$(awk "BEGIN { print $vf - $vo }")"
    if [ -n "${BASE:-}" ]; then report base "base editor"; fi
    report ed "editor"
done
