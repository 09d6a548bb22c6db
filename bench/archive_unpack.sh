#!/usr/bin/env bash
# F5 out of an archive panel against the engine and the peers, in one run: a ZIP of many small
# entries (default 200,000 files of 14-280 bytes in 400 folders, made by `zip -r -q`) kept on the
# disk, unpacked into an empty folder on the same file system (the disk, where the window's
# temporary folder is too) and into one on another (a tmpfs, /dev/shm):
#   arc        `vexlo-arc extract` (the engine alone)
#   unzip      `unzip -qo`
#   bsdtar     `bsdtar -xf`
#   window     the real program under an X server of its own (Xvfb, xdotool, vexlo-window-ping):
#              Enter on the archive, the cursor on its top folder, F5 into the right panel's empty
#              folder; timed from the key until every file is in place ("files", counted four times
#              a second) and until the right panel's dump has stayed as it is for a second ("panel",
#              less that second); the window's longest wait for the window
#              manager's ping meanwhile; the program's peak resident size (/usr/bin/time %M)
#   base       the same window of another build (the second argument), when given
# Rounds alternate (arc, unzip, bsdtar, base, window) RUNS times (default 3) per target (TARGETS,
# default "same other"); medians. An output on the disk is renamed aside before the next command
# (removing 200,000 files from a busy disk takes minutes) and removed at the end.
# Ratios read  time / engine time  (the goal for the window: at most 1.2) and  time / peer time.
# The outputs of the first round are compared with unzip's (names and contents).
# Usage: bench/archive_unpack.sh [build] [base-build|-] [count] [fixture-folder]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(realpath "${1:-$HERE/../build}")
BASE=${2:--}
COUNT=${3:-200000}
DATA=${4:-/var/tmp/vexlo-archive-unpack-$COUNT}
RUNS=${RUNS:-3}
OTHER=${OTHER:-/dev/shm}
TARGETS=${TARGETS:-same other}
ARC="$BUILD/vexlo-arc"
PING="$BUILD/tests/vexlo-window-ping"
[ -x "$ARC" ] && [ -x "$BUILD/vexlo" ] || { echo "build vexlo and vexlo-arc first" >&2; exit 2; }
[ -x "$PING" ] || { echo "vexlo-window-ping not built (cmake --build build --target vexlo-window-ping)" >&2; exit 2; }
if [ "$BASE" != - ]; then BASE=$(realpath "$BASE"); [ -x "$BASE/vexlo" ] || { echo "no $BASE/vexlo" >&2; exit 2; }; fi
FOLDERS=$(( COUNT >= 400 ? 400 : 1 ))
PER=$(( COUNT / FOLDERS ))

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
OWORK=$(mktemp -d "$OTHER/vexlo-archive-unpack-XXXXXX")
XPID=
PID=
trap '[ -n "$PID" ] && kill $PID 2>/dev/null; [ -n "$XPID" ] && kill $XPID 2>/dev/null; echo "removing the outputs..." >&2; rm -rf "$WORK" "$OWORK"' EXIT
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
fresh() {  # an empty folder `$1`; what was there is removed (on the disk: renamed aside, removed at the end)
    if [ -e "$1" ] && [ "$(df --output=fstype "$1" | tail -n 1)" = tmpfs ]; then rm -rf "$1"; fi
    [ ! -e "$1" ] || mv "$1" "$(dirname "$1")/aside-$RANDOM$RANDOM"
    mkdir -p "$1"
}
timed() {  # label out command...: one run into the emptied folder `out`, its time and peak size
    local label=$1 out=$2; shift 2
    fresh "$out"
    local t; t=$(now_ms)
    /usr/bin/time -f %M -o "$WORK/rss" "$@" >/dev/null 2>&1 || echo "warning: $label failed" >&2
    add "$label" $(($(now_ms) - t))
    add "${label}_rss" "$(tail -n 1 "$WORK/rss")"
}
same_as_unzip() {  # folder: compared with unzip's output
    fresh "$OWORK/ref"; unzip -qo "$ZIP" -d "$OWORK/ref"
    diff -rq "$OWORK/ref" "$1" >/dev/null || echo "warning: $1 differs from unzip's output" >&2
}

# The window: label build out. One process per run, the archive's folder left, `out` right.
window_run() {
    local label=$1 build=$2 out=$3 home="$WORK/home" dump="$WORK/dump" t0 m r pp n
    rm -rf "$home" "$dump" "$WORK/tmp"
    mkdir -p "$home" "$dump" "$WORK/tmp"
    fresh "$out"
    printf '[Param]\nOneRun=0\n' > "$home/Vexlo.ini"
    QT_QPA_PLATFORM=xcb VEXLO_HOME="$home" VEXLO_SAFE=1 TMPDIR="$WORK/tmp" VEXLO_DUMP_PANELS="$dump" \
        /usr/bin/time -f %M -o "$WORK/rss" "$build/vexlo" "$DATA/zip" "$out" >/dev/null 2>&1 &
    PID=$!
    W=$(timeout 120 xdotool search --sync --onlyvisible --name '^Vexlo Professional$' | head -n 1)
    n=0; until [ -s "$dump/left.tsv" ] && [ -s "$dump/right.tsv" ] || [ $n -gt 600 ]; do sleep 0.1; n=$((n + 1)); done
    xdotool windowfocus --sync "$W"; sleep 0.5
    m=$(stat -c %Y.%y "$dump/left.tsv")
    xdotool key End Return
    n=0; until [ "$(stat -c %Y.%y "$dump/left.tsv")" != "$m" ] || [ $n -gt 600 ]; do sleep 0.1; n=$((n + 1)); done
    "$PING" "$W" 0 >/dev/null
    xdotool key End; "$PING" "$W" 0 >/dev/null
    r=$(stat -c %Y.%y "$dump/right.tsv")
    : > "$WORK/stop"
    t0=$(now_ms)
    xdotool key F5
    "$PING" "$W" 900 "$WORK/stop" > "$WORK/ping" &
    pp=$!
    # Every file in place (counted: the entries do not arrive in name order).
    n=0; until [ "$(find "$out" -type f | wc -l)" -ge "$COUNT" ] || [ $n -gt 7200 ]; do sleep 0.25; n=$((n + 1)); done
    add "${label}_files" $(($(now_ms) - t0))
    # Then until the right panel's dump has stayed as it is for a second (the panel read again).
    r=; n=0; until [ "$r" = "$(stat -c %Y.%y "$dump/right.tsv")" ] || [ $n -gt 300 ]; do
        r=$(stat -c %Y.%y "$dump/right.tsv"); sleep 1; n=$((n + 1))
    done
    add "${label}_panel" $(($(now_ms) - t0 - 1000))
    echo stop > "$WORK/stop"
    wait $pp
    local p; p=$(cat "$WORK/ping"); p=${p#max_ms=}; add "${label}_wait" "${p%% *}"
    pkill -TERM -P "$PID" -x vexlo 2>/dev/null || true
    wait $PID 2>/dev/null || true
    PID=
    add "${label}_rss" "$(tail -n 1 "$WORK/rss")"
    left=$(find "$WORK/tmp" -type f | wc -l)
    [ "$left" -eq 0 ] || echo "warning: $label left $left files in its temporary folder" >&2
}

uptime | sed 's/^/load at start: /'
for target in $TARGETS; do
    out="$WORK/out"; [ "$target" = other ] && out="$OWORK/out"
    for i in $(seq "$RUNS"); do
        timed "$target.arc" "$out" "$ARC" extract "$ZIP" "$out"
        timed "$target.unzip" "$out" unzip -qo "$ZIP" -d "$out"
        timed "$target.bsdtar" "$out" bsdtar -xf "$ZIP" -C "$out"
        [ "$BASE" = - ] || window_run "$target.base" "$BASE" "$out"
        window_run "$target.window" "$BUILD" "$out"
        [ "$i" -gt 1 ] || same_as_unzip "$out"
        echo "  $target run $i: arc${T[$target.arc]##* } unzip${T[$target.unzip]##* } bsdtar${T[$target.bsdtar]##* }" \
             "window${T[$target.window_files]##* }/${T[$target.window_panel]##* } wait${T[$target.window_wait]##* }" \
             "${T[$target.base_files]:+base${T[$target.base_files]##* }/${T[$target.base_panel]##* } wait${T[$target.base_wait]##* }}" >&2
    done
done
uptime | sed 's/^/load at end: /'

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
echo "$COUNT entries ($(stat -c %s "$ZIP") bytes), medians of $RUNS runs; same = $(df --output=fstype "$WORK" | tail -n 1)," \
     "other = $(df --output=fstype "$OWORK" | tail -n 1)"
printf '| %-6s | %-22s | %8s | %8s | %8s | %8s | %8s | %8s |\n' target what "time ms" "/ engine" "/ unzip" "/ bsdtar" "wait ms" "peak MB"
printf '|---|---|---|---|---|---|---|---|\n'
for target in $TARGETS; do
    A=$(median "${T[$target.arc]}") U=$(median "${T[$target.unzip]}") B=$(median "${T[$target.bsdtar]}")
    row() { printf '| %-6s | %-22s | %8s | %8s | %8s | %8s | %8s | %8s |\n' "$target" "$1" "$2" "$(ratio "$2" "$A")" \
                   "$(ratio "$2" "$U")" "$(ratio "$2" "$B")" "$3" "$(mb "$4")"; }
    row "vexlo-arc extract" "$A" - "$(median "${T[$target.arc_rss]}")"
    for w in base window; do
        [ -n "${T[$target.${w}_files]:-}" ] || continue
        row "$w F5, last file" "$(median "${T[$target.${w}_files]}")" "$(median "${T[$target.${w}_wait]}")" "$(median "${T[$target.${w}_rss]}")"
        row "$w F5, panel read" "$(median "${T[$target.${w}_panel]}")" - "$(median "${T[$target.${w}_rss]}")"
    done
    row "unzip -qo" "$U" - "$(median "${T[$target.unzip_rss]}")"
    row "bsdtar -xf" "$B" - "$(median "${T[$target.bsdtar_rss]}")"
done
