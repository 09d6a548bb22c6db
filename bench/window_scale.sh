#!/usr/bin/env bash
# The window at a million rows: the real program under an X server of its own (Xvfb, xdotool and
# the vexlo-window-ping target), the left panel on a folder of COUNT empty files (default
# 1,000,000), the right one on a folder of OPS empty files (default 100,000). For each step the
# longest wait of the window (vexlo-window-ping: the window manager's ping, answered where the keys
# are taken) from the key or click until the step is over, and the step's time:
#   open          the start until the left panel is read
#   reread        Ctrl+F1 on the big folder
#   sort_size     a click on the size column's header (sort by size)
#   sort_date     the date column's header
#   sort_name     the name column's header
#   mark_all      "*" of the keypad (every file marked), then again (every mark off)
#   mark_mask     "+" of the keypad with the mask "f00*" (a tenth of the files marked), then "-"
#                 with it (unmark_mask); ONLY_MARKS=1 ends the run there
#   f5            the OPS files of the right panel marked and copied (F5) into the big folder,
#                 until both panels are read again (the copy's end reads both); the files go in
#                 name order, so the time until the last one is there is the copy's own
#   f8            those OPS files marked in the big folder ("+" of the keypad, "c*") and deleted
#                 (F8, Enter), from the answer until the panels are read again; and until the last
#                 one is gone
# then the same OPS files copied by `cp -a` into an empty folder and deleted by `rm -rf`: ratio =
# Vexlo time / peer time (lower is better). One run; the fixtures are kept on tmpfs
# (default /dev/shm/vexlo-window-scale-COUNT).
# Usage: bench/window_scale.sh [build] [count] [ops] [fixture-folder]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(realpath "${1:-$HERE/../build}")
COUNT=${2:-1000000}
OPS=${3:-100000}
DATA=${4:-/dev/shm/vexlo-window-scale-$COUNT}
PING="$BUILD/tests/vexlo-window-ping"
[ -x "$PING" ] || PING=$(find "$BUILD" -name vexlo-window-ping -type f | head -n 1)
[ -x "$PING" ] || { echo "vexlo-window-ping not built (cmake --build build --target vexlo-window-ping)" >&2; exit 2; }
WORK=$(mktemp -d)
XPID=
PID=
trap '[ -n "$PID" ] && kill $PID 2>/dev/null; [ -n "$XPID" ] && kill $XPID 2>/dev/null; rm -rf "$WORK"' EXIT

make_files() {  # folder prefix count
    python3 - "$@" <<'PY'
import os, sys
folder, prefix, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.makedirs(folder, exist_ok=True)
d = os.open(folder, os.O_RDONLY)
for i in range(count):
    os.close(os.open(f"{prefix}{i:07d}", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=d))
os.close(d)
PY
}
BIG="$DATA/big" SRC="$DATA/src"
if [ ! -f "$DATA/.complete-$OPS" ]; then
    rm -rf "$DATA"
    make_files "$BIG" f "$COUNT"
    make_files "$SRC" c "$OPS"
    touch "$DATA/.complete-$OPS"
fi
# Left over from a run that stopped half way.
find "$BIG" -maxdepth 1 -name 'c*' -delete

exec 3>"$WORK/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &
XPID=$!
exec 3>&-
while [ ! -s "$WORK/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$WORK/display")"
now_ms() { echo $(($(date +%s%N) / 1000000)); }
mtime() { stat -c %Y.%y "$1" 2>/dev/null || echo none; }

HOME_V="$WORK/home" DUMP="$WORK/dump" SHOWN="$WORK/shown"
mkdir -p "$HOME_V" "$DUMP" "$WORK/tmp"
printf '[Param]\nOneRun=0\n' > "$HOME_V/Vexlo.ini"
: > "$SHOWN"
declare -A STALL TIME
# measure LABEL DONE-COMMAND: pings the window from now until DONE-COMMAND succeeds (then 0.3 s
# more); records the longest wait and the time until done.
# A third argument is a milestone: the time until it first holds is recorded as LABEL_files.
measure() {
    local label=$1 done_cmd=$2 mile=${3:-} t0 stop="$WORK/stop-$1" out
    t0=$(now_ms)
    : > "$stop"
    "$PING" "$W" 600 "$stop" > "$WORK/ping-$label" &
    local pp=$!
    local n=0
    until eval "$done_cmd"; do
        if [ -n "$mile" ] && eval "$mile"; then TIME[${label}_files]=$(($(now_ms) - t0)); mile=; fi
        sleep 0.05; n=$((n + 1)); [ $n -lt 12000 ] || break
    done
    [ -z "$mile" ] || TIME[${label}_files]=$(($(now_ms) - t0))
    TIME[$label]=$(($(now_ms) - t0))
    sleep 0.3
    echo stop > "$stop"
    wait $pp
    out=$(cat "$WORK/ping-$label"); out=${out#max_ms=}; STALL[$label]=${out%% *}
    echo "  $label: ${TIME[$label]} ms, longest wait ${STALL[$label]} ms" >&2
}
dump_changed() { [ "$(mtime "$DUMP/$1.tsv")" != "$2" ]; }
# The headers' places come from the panel dump (a build before that hook uses those a later build
# left in the fixture folder: the window's layout is the same).
click_column() {  # column number
    local x y columns="$DUMP/left.columns"
    if [ -s "$columns" ]; then cp "$columns" "$DATA/left.columns"; else columns="$DATA/left.columns"; fi
    read -r x y < <(awk -v c="$1" '$1 == c { print $2, $3 }' "$columns")
    xdotool mousemove "$x" "$y" click 1
}

T0=$(now_ms)
QT_QPA_PLATFORM=xcb VEXLO_HOME="$HOME_V" VEXLO_SAFE=1 TMPDIR="$WORK/tmp" VEXLO_QUESTIONS_SHOWN="$SHOWN" \
    VEXLO_DUMP_PANELS="$DUMP" "$BUILD/vexlo" "$BIG" "$SRC" >/dev/null 2>&1 &
PID=$!
W=$(timeout 300 xdotool search --sync --onlyvisible --name '^Vexlo Professional$' | head -n 1)
measure open '[ -s "$DUMP/left.tsv" ] && [ -s "$DUMP/right.tsv" ]'
TIME[open]=$(($(now_ms) - T0))
xdotool windowfocus --sync "$W"
sleep 1
m=$(mtime "$DUMP/left.tsv"); xdotool key ctrl+F1; measure reread "dump_changed left '$m'"
for c in 1:sort_size 2:sort_date 0:sort_name; do
    m=$(mtime "$DUMP/left.tsv"); click_column "${c%%:*}"; measure "${c#*:}" "dump_changed left '$m'"
done
xdotool key KP_Multiply; measure mark_all true
xdotool key KP_Multiply; measure unmark_all true
# "+" of the keypad with the mask "f00*" (a tenth of the files), then "-" with it: from the Enter
# that answers the mask's box.
for step in KP_Add:mark_mask KP_Subtract:unmark_mask; do
    : > "$SHOWN"; xdotool key "${step%%:*}"
    n=0; while ! grep -q . "$SHOWN" && [ $n -lt 600 ]; do sleep 0.05; n=$((n + 1)); done
    xdotool type 'f00*'; xdotool key Return; measure "${step#*:}" true
done
[ -z "${ONLY_MARKS:-}" ] || { kill -TERM $PID; wait $PID 2>/dev/null || true; PID=; exit 0; }

# F5: the right panel's files, all marked, into the big folder.
xdotool key Tab; "$PING" "$W" 0 >/dev/null
xdotool key KP_Multiply; "$PING" "$W" 0 >/dev/null
m=$(mtime "$DUMP/left.tsv") r=$(mtime "$DUMP/right.tsv")
# F5 asks nothing: the copy starts at once. A key typed after it would reach the progress window
# or, once the copy is over, the panel (Enter on its row could change its folder).
xdotool key F5
LAST=$(printf 'c%07d' $((OPS - 1)))
measure f5 "dump_changed left '$m' && dump_changed right '$r'" "[ -e '$BIG/$LAST' ]"
# F8: the copies, marked by a mask in the big folder.
xdotool key Tab; "$PING" "$W" 0 >/dev/null
xdotool key KP_Add; sleep 1; xdotool type 'c*'; xdotool key Return; "$PING" "$W" 60 >/dev/null
: > "$SHOWN"
xdotool key F8
n=0; while ! grep -q . "$SHOWN" && [ $n -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done
m=$(mtime "$DUMP/left.tsv") r=$(mtime "$DUMP/right.tsv")
xdotool key Return
measure f8 "dump_changed left '$m' && dump_changed right '$r'" "[ ! -e '$BIG/$LAST' ]"
RSS=$(awk '/VmRSS/ { print int($2 / 1024) }' /proc/$PID/status)
HWM=$(awk '/VmHWM/ { print int($2 / 1024) }' /proc/$PID/status)
kill -TERM $PID; wait $PID 2>/dev/null || true
PID=
COPIED=$(find "$BIG" -maxdepth 1 -name 'c*' | wc -l)
[ "$COPIED" -eq 0 ] || echo "warning: $COPIED copies left in the big folder (the delete did not take them all)" >&2

# The peers on the same files.
rm -rf "$DATA/peer"
t=$(now_ms); cp -a "$SRC" "$DATA/peer"; CP=$(($(now_ms) - t))
t=$(now_ms); rm -rf "$DATA/peer"; RM=$(($(now_ms) - t))
find "$BIG" -maxdepth 1 -name 'c*' -delete

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "$COUNT rows; operations on $OPS files; one run"
printf '| %-12s | %10s | %16s |\n' step "time ms" "longest wait ms"
printf '|---|---|---|\n'
for s in open reread sort_size sort_date sort_name mark_all unmark_all f5 f8; do
    printf '| %-12s | %10s | %16s |\n' "$s" "${TIME[$s]}" "${STALL[$s]}"
done
echo "F5 of $OPS: ${TIME[f5_files]} ms to the last file (${TIME[f5]} ms with both panels read again); cp -a $CP ms; ratio $(ratio "${TIME[f5_files]}" "$CP") ($(ratio "${TIME[f5]}" "$CP"))"
echo "F8 of $OPS: ${TIME[f8_files]} ms to the last file (${TIME[f8]} ms with both panels read again); rm -rf $RM ms; ratio $(ratio "${TIME[f8_files]}" "$RM") ($(ratio "${TIME[f8]}" "$RM"))"
echo "window's memory at the end: $RSS MB resident (peak $HWM MB)"
