#!/usr/bin/env bash
# The window's longest wait for each key that marks or acts on a large selection: the real program
# under an X server of its own on a folder of COUNT empty files (default 1,000,000) beside an empty
# one, measured with vexlo-window-ping (the window manager's ping, answered where the keys are
# taken) from the key until the window is idle again. Keys, in this order, in one program:
#   mark_all     "*" of the keypad with nothing marked (every file marked)
#   f8_question  F8 until the delete question shows (the marked files counted off the window's thread)
#   f8_esc       Esc declining the question, until the window is idle again
#   f5_start     F5 into the empty folder, over its first three seconds
#   f5_esc       Esc stopping the copy, until the window is idle again
#   unmark_all   "*" of the keypad again (every mark taken off)
#   mask_mark    "+" of the keypad and Enter on the mask "*.*" (every file marked)
#   mask_unmark  "-" of the keypad and Enter on the mask "*.*" (every mark taken off)
#   f8_one       F8 with nothing marked (the row under the cursor) until the question shows, then Esc
# Milliseconds; the runs' medians on one line per key. Nothing is deleted (the questions are
# declined); what the stopped copy made is removed after each run.
# Usage: bench/large_selection_keys.sh [build] [count] [runs] [fixture-folder]
#   The fixture is made once and kept (default /var/tmp/vexlo-large-selection-COUNT).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(realpath "${1:-$HERE/../build}")
COUNT=${2:-1000000}
RUNS=${3:-3}
FILES=${4:-/var/tmp/vexlo-large-selection-$COUNT}
PING="$BUILD/tests/vexlo-window-ping"
[ -x "$PING" ] || PING=$(find "$BUILD" -name vexlo-window-ping -type f | head -n 1)
[ -x "$PING" ] || { echo "vexlo-window-ping not built (cmake --build build --target vexlo-window-ping)" >&2; exit 2; }
WORK=$(mktemp -d)
XPID=
trap '[ -n "$XPID" ] && kill $XPID 2>/dev/null; rm -rf "$WORK"' EXIT
if [ ! -f "$FILES.complete" ]; then
    rm -rf "$FILES"
    mkdir -p "$FILES"
    (cd "$FILES" && seq -f 'f%.0f' 0 $((COUNT - 1)) | xargs touch)
    touch "$FILES.complete"
fi
exec 3>"$WORK/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &
XPID=$!
exec 3>&-
while [ ! -s "$WORK/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$WORK/display")"

KEYS="mark_all f8_question f8_esc f5_start f5_esc unmark_all mask_mark mask_unmark f8_one"
waited() { local out; out=$("$PING" "$@"); out=${out#max_ms=}; echo "${out%% *}"; }

run() {
    local home="$WORK/home" shown="$WORK/shown" target="$WORK/target"
    rm -rf "$home" "$target"; mkdir -p "$home" "$WORK/tmp" "$target"
    printf '[Param]\nOneRun=0\n' > "$home/Vexlo.ini"
    : > "$shown"
    QT_QPA_PLATFORM=xcb VEXLO_HOME="$home" VEXLO_SAFE=1 TMPDIR="$WORK/tmp" VEXLO_QUESTIONS_SHOWN="$shown" \
        "$BUILD/vexlo" "$FILES" "$target" >/dev/null 2>&1 &
    local pid=$! w
    w=$(timeout 120 xdotool search --sync --onlyvisible --name '^Vexlo Professional$' | head -n 1)
    xdotool windowfocus --sync "$w"
    "$PING" "$w" 0.2 >/dev/null   # the folder is read
    sleep 1
    local -A t
    xdotool key KP_Multiply; t[mark_all]=$(waited "$w" 0.2)
    sleep 0.5
    xdotool key F8; t[f8_question]=$(waited "$w" 120 "$shown")
    while ! grep -q . "$shown"; do sleep 0.02; done
    xdotool key Escape; t[f8_esc]=$(waited "$w" 1)
    sleep 0.5
    xdotool key F5; t[f5_start]=$(waited "$w" 3)
    xdotool key Escape; t[f5_esc]=$(waited "$w" 1)
    sleep 0.5
    xdotool key KP_Multiply; t[unmark_all]=$(waited "$w" 0.2)
    sleep 0.5
    xdotool key KP_Add; "$PING" "$w" 0.3 >/dev/null
    xdotool key Return; t[mask_mark]=$(waited "$w" 0.2)
    sleep 0.5
    xdotool key KP_Subtract; "$PING" "$w" 0.3 >/dev/null
    xdotool key Return; t[mask_unmark]=$(waited "$w" 0.2)
    sleep 0.5
    : > "$shown"
    xdotool key F8; t[f8_one]=$(waited "$w" 60 "$shown")
    xdotool key Escape; "$PING" "$w" 0.3 >/dev/null
    kill -TERM $pid; wait $pid 2>/dev/null || true
    local line=
    for k in $KEYS; do line="$line ${t[$k]}"; done
    echo "$line"
}
: > "$WORK/runs"
for _ in $(seq "$RUNS"); do run >> "$WORK/runs"; done
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
i=1
echo "$COUNT files, the window's longest wait per key (ms, median of $RUNS runs; all runs: $(tr '\n' '|' < "$WORK/runs"))"
for k in $KEYS; do
    printf '  %-12s %s\n' "$k" "$(cut -d' ' -f$((i + 1)) "$WORK/runs" | median)"
    i=$((i + 1))
done
