#!/usr/bin/env bash
# Whole commands on a large selection: the real program under an X server of its own on a folder
# of COUNT empty files (default 1,000,000) beside an empty one, both on tmpfs (/dev/shm) where it
# is writable, measured with vexlo-window-ping (the window manager's ping, answered where the keys
# are taken) from the key until the command has ended and the program is idle again (its panels read
# again, the marks and the cursor put back: the end's own waits count). In this order, in one program:
#   f5  every file marked ("*" of the keypad), F5 into the empty folder, until all COUNT are there
#   f8  in the other panel every copy marked, F8 answered Yes, until the folder is empty
#   f6  back in the first panel every file marked, F6 into the empty folder, until all are there
# Per command: the window's longest wait (ms) and the command's time (s). Peers: cp, rm and mv of
# the same files by find/xargs, for the times.
# Usage: bench/large_selection_ops.sh [build] [count]   (PEERS=0: the program alone)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(realpath "${1:-$HERE/../build}")
COUNT=${2:-1000000}
PING=${PING:-$BUILD/tests/vexlo-window-ping}
[ -x "$PING" ] || PING=$(find "$BUILD" -name vexlo-window-ping -type f | head -n 1)
[ -x "$PING" ] || { echo "vexlo-window-ping not built (cmake --build build --target vexlo-window-ping)" >&2; exit 2; }
BASE=/dev/shm
[ -w "$BASE" ] || BASE=${TMPDIR:-/tmp}
WORK=$(mktemp -d "$BASE/vexlo-ops-XXXXXX")
XPID=
PID=
trap '[ -n "$PID" ] && kill -KILL $PID 2>/dev/null; [ -n "$XPID" ] && kill $XPID 2>/dev/null; rm -rf "$WORK"' EXIT
SRC="$WORK/src"; DST="$WORK/dst"
mkdir -p "$SRC" "$DST" "$WORK/home" "$WORK/tmp"
python3 -c "
import os, sys
d = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
for i in range(int(sys.argv[2])):
    os.close(os.open('f%07d' % i, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=d))
" "$SRC" "$COUNT"
exec 3>"$WORK/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &
XPID=$!
exec 3>&-
while [ ! -s "$WORK/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$WORK/display")"
now_ms() { echo $(($(date +%s%N) / 1000000)); }
count() { find "$1" -mindepth 1 -maxdepth 1 | wc -l; }
# The program used under 5 % of a core over a second (its CPU ticks, 100 a second).
idle() {
    local a b
    a=$(awk '{ print $14 + $15 }' "/proc/$PID/stat")
    sleep 1
    b=$(awk '{ print $14 + $15 }' "/proc/$PID/stat")
    [ $((b - a)) -le 5 ]
}
# Waits (pinging the window all along) until `test` holds; prints "longest_ms seconds".
measure() {
    local test=$1 stop="$WORK/stop" t0 out
    rm -f "$stop"
    t0=$(now_ms)
    ( while ! eval "$test"; do sleep 0.5; done; while ! idle; do :; done; echo done > "$stop" ) &
    local watcher=$!
    out=$("$PING" "$W" 1800 "$stop")
    wait $watcher
    out=${out#max_ms=}
    echo "${out%% *} $(awk -v ms=$(($(now_ms) - t0)) 'BEGIN { printf "%.1f", ms / 1000 }')"
}

printf '[Param]\nOneRun=0\n' > "$WORK/home/Vexlo.ini"
QT_QPA_PLATFORM=xcb VEXLO_HOME="$WORK/home" VEXLO_SAFE=1 TMPDIR="$WORK/tmp" VEXLO_ANSWERS=1,1,1,1 \
    "$BUILD/vexlo" "$SRC" "$DST" >/dev/null 2>&1 &
PID=$!
W=$(timeout 120 xdotool search --sync --onlyvisible --name '^Vexlo Professional$' | head -n 1)
xdotool windowfocus --sync "$W"
"$PING" "$W" 0.2 >/dev/null; sleep 1
xdotool key KP_Multiply; "$PING" "$W" 0.5 >/dev/null
xdotool key F5; f5=$(measure "[ \$(count '$DST') -ge $COUNT ]")
sleep 2; "$PING" "$W" 1 >/dev/null
xdotool key Tab; "$PING" "$W" 0.5 >/dev/null
xdotool key KP_Multiply; "$PING" "$W" 0.5 >/dev/null
xdotool key F8; f8=$(measure "[ \$(count '$DST') -eq 0 ]")
sleep 2; "$PING" "$W" 1 >/dev/null
xdotool key Tab; "$PING" "$W" 0.5 >/dev/null
xdotool key KP_Multiply; "$PING" "$W" 0.5 >/dev/null
xdotool key F6; f6=$(measure "[ \$(count '$DST') -ge $COUNT ]")
kill -TERM $PID; wait $PID 2>/dev/null || true
PID=
# The peers on the same files.
cp_s=-; rm_s=-; mv_s=-
if [ "${PEERS:-1}" != 0 ]; then
    rm -rf "$SRC"; mkdir "$SRC"
    t0=$(now_ms); (cd "$DST" && find . -mindepth 1 -maxdepth 1 -print0 | xargs -0 cp -t "$SRC"); cp_s=$(( $(now_ms) - t0 ))
    t0=$(now_ms); (cd "$DST" && find . -mindepth 1 -maxdepth 1 -print0 | xargs -0 rm); rm_s=$(( $(now_ms) - t0 ))
    t0=$(now_ms); (cd "$SRC" && find . -mindepth 1 -maxdepth 1 -print0 | xargs -0 mv -t "$DST"); mv_s=$(( $(now_ms) - t0 ))
fi
echo "$COUNT files on $(stat -f -c %T "$WORK"): the window's longest wait (ms) and the command's time (s)"
echo "  F5 copy   ${f5% *} ms, ${f5#* } s   (cp ${cp_s} ms)"
echo "  F8 delete ${f8% *} ms, ${f8#* } s   (rm ${rm_s} ms)"
echo "  F6 move   ${f6% *} ms, ${f6#* } s   (mv ${mv_s} ms)"
