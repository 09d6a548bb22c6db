#!/usr/bin/env bash
# Reads a folder of 100,000 files into a panel and compares the time with `find -printf` listing
# the same names, sizes and dates. Vexlo runs offscreen with VEXLO_EXIT_AFTER_READ=1, so the time
# covers start-up, both panel reads (the same folder in both panels), the dump of the rows and the
# normal close; the dump makes the work comparable with find writing its lines.
# Usage: bench/panel_read.sh [build-folder] [file-count]
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
COUNT=${2:-100000}
VEXLO=$(realpath "$BUILD/vexlo")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/files" "$WORK/home" "$WORK/dump" "$WORK/tmp"
# Fixture: COUNT empty files named f0 .. f(COUNT-1).
(cd "$WORK/files" && seq -f 'f%.0f' 0 $((COUNT - 1)) | xargs touch)

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
best() { # best of three runs of "$@", in seconds
    local b=""
    for _ in 1 2 3; do
        local s e t
        s=$(now); "$@" >/dev/null 2>&1; e=$(now)
        t=$(calc "$e - $s")
        if [ -z "$b" ] || [ "$(calc "$t < $b")" = 1 ]; then b=$t; fi
    done
    echo "$b"
}
run_vexlo() {
    VEXLO_HOME="$WORK/home" VEXLO_SAFE=1 QT_QPA_PLATFORM=offscreen TMPDIR="$WORK/tmp" \
    VEXLO_DUMP_PANELS="$WORK/dump" VEXLO_EXIT_AFTER_READ=1 "$VEXLO" "$WORK/files" "$WORK/files"
}
run_find() { find "$WORK/files" -mindepth 1 -maxdepth 1 -printf '%f\t%s\t%T@\t%m\n' > "$WORK/find.tsv"; }
run_vexlo_empty() {
    VEXLO_HOME="$WORK/home" VEXLO_SAFE=1 QT_QPA_PLATFORM=offscreen TMPDIR="$WORK/tmp" \
    VEXLO_EXIT_AFTER_READ=1 "$VEXLO" "$WORK/home" "$WORK/home"
}

run_vexlo
rows=$(($(wc -l < "$WORK/dump/left.tsv") - 2))   # location line and ".."
[ "$rows" -eq "$COUNT" ] || { echo "vexlo listed $rows of $COUNT files" >&2; exit 1; }

tv=$(best run_vexlo)
t0=$(best run_vexlo_empty)
tf=$(best run_find)
reads=$(calc "($tv - $t0) / 2")
printf 'files: %d\n' "$COUNT"
printf 'vexlo, start + two panel reads + close: %.3f s (start and close alone: %.3f s)\n' "$tv" "$t0"
printf 'vexlo, one panel read:                  %.3f s\n' "$reads"
printf 'find -printf:                           %.3f s\n' "$tf"
printf 'ratio one panel read / find:            %.2f\n' "$(calc "$reads / $tf")"
printf 'ratio whole run / find:                 %.2f\n' "$(calc "$tv / $tf")"
