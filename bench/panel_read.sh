#!/usr/bin/env bash
# Reading a folder of COUNT files into the panels, against `find -printf` listing the same names,
# sizes, dates and modes into a file. Vexlo runs offscreen with VEXLO_EXIT_AFTER_READ=1 (the window
# closes once both panels are read) and VEXLO_DUMP_PANELS (each read writes its rows to a file, as
# find writes its lines). Three Vexlo runs per round:
#   empty:      both panels on an empty folder (start-up and close alone),
#   one panel:  the left panel on the big folder, the right one on the empty folder,
#   two panels: both panels on the big folder;
# then find. Rounds repeat RUNS times, alternating (base, ours, ..., find); times and peak resident
# sizes are medians. Printed ratios = Vexlo time / find time (below 1: we are faster):
#   "whole" is the whole process, "read" subtracts the empty run (the panel reading alone).
# Usage: bench/panel_read.sh [build-folder] [base-build-folder|-] [count] [runs] [fixture-folder]
#   The fixture (COUNT empty files f0...) is made once and kept (default /var/tmp/vexlo-panel-read-COUNT).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/alternate.sh"
BUILD=$(realpath "${1:-$HERE/../build}")
BASE=${2:--}
COUNT=${3:-100000}
RUNS=${4:-5}
FILES=${5:-/var/tmp/vexlo-panel-read-$COUNT}   # not under /tmp: tests that walk /tmp would meet it
[ "$BASE" = "-" ] || BASE=$(realpath "$BASE")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/empty" "$WORK/tmp"

if [ ! -f "$FILES/.complete" ]; then
    rm -rf "$FILES"
    mkdir -p "$FILES"
    (cd "$FILES" && seq -f 'f%.0f' 0 $((COUNT - 1)) | xargs touch)
    touch "$FILES/.complete"   # listed too: COUNT + 1 entries
fi
ENTRIES=$((COUNT + 1))

versions=(ours)
[ "$BASE" = "-" ] || versions=(base ours)
dir_of() { [ "$1" = base ] && echo "$BASE" || echo "$BUILD"; }
# vexlo_cmd VERSION LEFT RIGHT: the command as words, so timed runs it directly (no shell between).
vexlo_cmd() {
    mkdir -p "$WORK/dump-$1"
    echo env VEXLO_HOME="$WORK/home-$1" VEXLO_SAFE=1 VEXLO_NO_TUTORIAL=1 QT_QPA_PLATFORM=offscreen TMPDIR="$WORK/tmp" \
        VEXLO_DUMP_PANELS="$WORK/dump-$1" VEXLO_EXIT_AFTER_READ=1 "$(dir_of "$1")/vexlo" "$2" "$3"
}
# find writes its lines to a file, as the panels write their dumps.
FIND=(find "$FILES" -mindepth 1 -maxdepth 1 -fprintf "$WORK/find.tsv" '%f\t%s\t%T@\t%m\n')

# Every version lists every entry in both panels.
for v in "${versions[@]}"; do
    $(vexlo_cmd "$v" "$FILES" "$FILES") >/dev/null 2>&1
    for side in left right; do
        rows=$(($(wc -l < "$WORK/dump-$v/$side.tsv") - 2))   # the location line and ".."
        [ "$rows" -eq "$ENTRIES" ] || { echo "$v listed $rows of $ENTRIES entries in the $side panel" >&2; exit 1; }
    done
done

for _ in $(seq "$RUNS"); do
    for v in "${versions[@]}"; do
        timed "$WORK/$v-empty" $(vexlo_cmd "$v" "$WORK/empty" "$WORK/empty")
        timed "$WORK/$v-one" $(vexlo_cmd "$v" "$FILES" "$WORK/empty")
        timed "$WORK/$v-two" $(vexlo_cmd "$v" "$FILES" "$FILES")
    done
    timed "$WORK/find" "${FIND[@]}"
done

tf=$(median "$WORK/find" 1)
echo "entries: $ENTRIES; runs: $RUNS, alternating; medians; ratio = Vexlo time / find time"
printf '%-26s %10s %9s %8s %8s %12s\n' "" "time ms" "peak MB" "whole" "read" "read us/file"
for v in "${versions[@]}"; do
    te=$(median "$WORK/$v-empty" 1)
    printf '%-26s %10s %9s\n' "$v: empty folders" "$(ms "$te")" "$(mb "$(median "$WORK/$v-empty" 2)")"
    for kind in one two; do
        t=$(median "$WORK/$v-$kind" 1)
        read=$(awk -v a="$t" -v b="$te" 'BEGIN { print (a > b ? a - b : 0) }')
        label="one panel"; [ "$kind" = two ] && label="two panels"
        printf '%-26s %10s %9s %8s %8s %12s\n' "$v: $label" "$(ms "$t")" "$(mb "$(median "$WORK/$v-$kind" 2)")" \
            "$(ratio "$t" "$tf")" "$(ratio "$read" "$tf")" "$(awk -v r="$read" -v n="$ENTRIES" 'BEGIN { printf "%.2f", r / n }')"
    done
    printf '%-26s %10s %9s\n' "$v: per panel (MB)" "" \
        "$(mb "$(awk -v a="$(median "$WORK/$v-two" 2)" -v b="$(median "$WORK/$v-empty" 2)" 'BEGIN { print (a - b) / 2 }')")"
done
printf '%-26s %10s %9s\n' "find -printf" "$(ms "$tf")" "$(mb "$(median "$WORK/find" 2)")"
