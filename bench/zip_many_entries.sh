#!/usr/bin/env bash
# A ZIP of many small entries (default 200,000 files of 14-280 bytes in 400 folders, made by
# `zip -r -q`) extracted on tmpfs, in one run:
#   arc        `vexlo-arc extract` into an empty folder
#   window F5  the real program under an X server of its own (Xvfb, xdotool and the
#              vexlo-window-ping target): the left panel opens the archive (Enter on it), the
#              cursor goes to its top folder, F5 unpacks it into the right panel's empty folder
#              (a question first is answered with Enter); timed from the key (or the answer)
#              until the last file is in place, and until the right panel is read again; the
#              window's longest wait meanwhile (its ping)
#   unzip      `unzip -qo` into an empty folder
#   bsdtar     `bsdtar -xf` into an empty folder
# Each command runs RUNS times (default 3), in turns (arc, unzip, bsdtar, window), and the median
# is printed with the ratios  vexlo / peer  (lower is better, below 1.00 Vexlo is faster). The
# outputs are compared with unzip's (names and contents). The fixture is kept on tmpfs (default
# /dev/shm/vexlo-zip-many-COUNT); the window's temporary folder (TMPDIR) is on the same tmpfs, as
# the target folder is.
# Usage: bench/zip_many_entries.sh [build] [count] [fixture-folder]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(realpath "${1:-$HERE/../build}")
COUNT=${2:-200000}
DATA=${3:-/dev/shm/vexlo-zip-many-$COUNT}
RUNS=${RUNS:-3}
ARC="$BUILD/vexlo-arc"
PING="$BUILD/tests/vexlo-window-ping"
[ -x "$PING" ] || PING=$(find "$BUILD" -name vexlo-window-ping -type f | head -n 1)
[ -x "$ARC" ] && [ -x "$BUILD/vexlo" ] || { echo "build vexlo and vexlo-arc first" >&2; exit 2; }
[ -x "$PING" ] || { echo "vexlo-window-ping not built (cmake --build build --target vexlo-window-ping)" >&2; exit 2; }
FOLDERS=$(( COUNT >= 400 ? 400 : 1 ))
PER=$(( COUNT / FOLDERS ))
LAST=$(printf 'tree/d%03d/f%04d.txt' $((FOLDERS - 1)) $((PER - 1)))

if [ ! -f "$DATA/.complete" ]; then
    rm -rf "$DATA"
    mkdir -p "$DATA/zip"
    python3 - "$DATA" "$FOLDERS" "$PER" <<'PY'
import os, random, sys
data, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(7)
for d in range(folders):
    p = f"{data}/tree/d{d:03d}"
    os.makedirs(p, exist_ok=True)
    for i in range(per):
        with open(f"{p}/f{i:04d}.txt", "w") as f:
            f.write(("line %d of %d\n" % (i, d)) * random.randint(1, 20))
PY
    (cd "$DATA" && zip -r -q zip/many.zip tree && rm -rf tree)
    touch "$DATA/.complete"
fi
ZIP="$DATA/zip/many.zip"
WORK=$(mktemp -d "$DATA/run-XXXXXX")
XPID=
PID=
trap '[ -n "$PID" ] && kill $PID 2>/dev/null; [ -n "$XPID" ] && kill $XPID 2>/dev/null; rm -rf "$WORK"' EXIT
now_ms() { echo $(($(date +%s%N) / 1000000)); }

exec 3>"$WORK/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &
XPID=$!
exec 3>&-
while [ ! -s "$WORK/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$WORK/display")"

declare -A T
add() { T[$1]="${T[$1]:-} $2"; }
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
timed() {  # label command...: one run into an empty $WORK/out
    rm -rf "$WORK/out"; mkdir "$WORK/out"
    local t; t=$(now_ms)
    "${@:2}" >/dev/null 2>&1 || echo "warning: $1 failed" >&2
    add "$1" $(($(now_ms) - t))
}
same_as_unzip() {  # folder: compared with unzip's output
    rm -rf "$WORK/ref"; mkdir "$WORK/ref"; unzip -qo "$ZIP" -d "$WORK/ref"
    diff -rq "$WORK/ref" "$1" >/dev/null || echo "warning: $1 differs from unzip's output" >&2
    rm -rf "$WORK/ref"
}

# The window: one process per run, the archive's folder left, an empty folder right.
window_run() {
    local home="$WORK/home" dump="$WORK/dump" shown="$WORK/shown" t0 m r pp n
    rm -rf "$home" "$dump" "$WORK/out" "$WORK/tmp"
    mkdir -p "$home" "$dump" "$WORK/out" "$WORK/tmp"
    printf '[Param]\nOneRun=0\n' > "$home/Vexlo.ini"
    : > "$shown"
    QT_QPA_PLATFORM=xcb VEXLO_HOME="$home" VEXLO_SAFE=1 TMPDIR="$WORK/tmp" VEXLO_QUESTIONS_SHOWN="$shown" \
        VEXLO_DUMP_PANELS="$dump" "$BUILD/vexlo" "$DATA/zip" "$WORK/out" >/dev/null 2>&1 &
    PID=$!
    W=$(timeout 120 xdotool search --sync --onlyvisible --name '^Vexlo Professional$' | head -n 1)
    n=0; until [ -s "$dump/left.tsv" ] && [ -s "$dump/right.tsv" ] || [ $n -gt 600 ]; do sleep 0.1; n=$((n + 1)); done
    xdotool windowfocus --sync "$W"; sleep 0.5
    # The archive opened (Enter on it), the cursor on its top folder.
    m=$(stat -c %Y.%y "$dump/left.tsv")
    xdotool key End Return
    n=0; until [ "$(stat -c %Y.%y "$dump/left.tsv")" != "$m" ] || [ $n -gt 600 ]; do sleep 0.1; n=$((n + 1)); done
    "$PING" "$W" 0 >/dev/null
    xdotool key End; "$PING" "$W" 0 >/dev/null
    m=$(stat -c %Y.%y "$dump/left.tsv") r=$(stat -c %Y.%y "$dump/right.tsv")
    : > "$WORK/stop"
    t0=$(now_ms)
    xdotool key F5
    "$PING" "$W" 900 "$WORK/stop" > "$WORK/ping" &
    pp=$!
    # A question before the unpacking (where to): answered with Enter, timed from the answer.
    n=0; while ! grep -q . "$shown" && [ -z "$(ls -A "$WORK/out")" ] && [ $n -lt 60 ]; do
        sleep 0.05; n=$((n + 1))
    done
    if grep -q . "$shown"; then sleep 0.3; t0=$(now_ms); xdotool key Return; fi
    n=0; until [ -e "$WORK/out/$LAST" ] || [ $n -gt 18000 ]; do sleep 0.05; n=$((n + 1)); done
    add window_files $(($(now_ms) - t0))
    n=0; until { [ "$(stat -c %Y.%y "$dump/right.tsv")" != "$r" ]; } || [ $n -gt 6000 ]; do sleep 0.05; n=$((n + 1)); done
    add window $(($(now_ms) - t0))
    sleep 0.3
    echo stop > "$WORK/stop"
    wait $pp
    local out; out=$(cat "$WORK/ping"); out=${out#max_ms=}; add window_wait "${out%% *}"
    kill -TERM $PID; wait $PID 2>/dev/null || true
    PID=
}

uptime | sed 's/^/load at start: /'
for i in $(seq "$RUNS"); do
    timed arc "$ARC" extract "$ZIP" "$WORK/out"
    [ "$i" -gt 1 ] || same_as_unzip "$WORK/out"
    timed unzip unzip -qo "$ZIP" -d "$WORK/out"
    timed bsdtar bsdtar -xf "$ZIP" -C "$WORK/out"
    window_run
    [ "$i" -gt 1 ] || same_as_unzip "$WORK/out"
    echo "  run $i: arc${T[arc]##* } unzip${T[unzip]##* } bsdtar${T[bsdtar]##* } window${T[window_files]##* }/${T[window]##* } ms" >&2
done
uptime | sed 's/^/load at end: /'

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
A=$(median "${T[arc]}") U=$(median "${T[unzip]}") B=$(median "${T[bsdtar]}")
WF=$(median "${T[window_files]}") WA=$(median "${T[window]}") WW=$(median "${T[window_wait]}")
echo "$COUNT entries ($(stat -c %s "$ZIP") bytes), medians of $RUNS runs"
printf '| %-28s | %9s | %9s | %9s |\n' what "time ms" "/ unzip" "/ bsdtar"
printf '|---|---|---|---|\n'
printf '| %-28s | %9s | %9s | %9s |\n' "vexlo-arc extract" "$A" "$(ratio "$A" "$U")" "$(ratio "$A" "$B")"
printf '| %-28s | %9s | %9s | %9s |\n' "window F5, last file" "$WF" "$(ratio "$WF" "$U")" "$(ratio "$WF" "$B")"
printf '| %-28s | %9s | %9s | %9s |\n' "window F5, panels read" "$WA" "$(ratio "$WA" "$U")" "$(ratio "$WA" "$B")"
printf '| %-28s | %9s | %9s | %9s |\n' "unzip -qo" "$U" "1.00" "$(ratio "$U" "$B")"
printf '| %-28s | %9s | %9s | %9s |\n' "bsdtar -xf" "$B" "$(ratio "$B" "$U")" "1.00"
echo "window's longest wait during the F5: $WW ms"
