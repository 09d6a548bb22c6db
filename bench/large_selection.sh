#!/usr/bin/env bash
# Counting a large selection: the real program under an X server of its own on a folder of COUNT
# empty files (default 1,000,000), every file marked ("*" of the keypad), then F8: the time from
# the key to the delete question on screen (the program counts the files and their sizes for it)
# and the longest wait of the window meanwhile (vexlo-window-ping: the window manager's ping,
# answered where the keys are taken). Peer: find listing the same files with their sizes and awk
# summing them (what the question says). Esc declines the question; nothing is deleted.
# Rounds alternate (ours, peer) RUNS times (default 5); medians. Ratio = Vexlo time / peer time
# (lower is better).
# Usage: bench/large_selection.sh [build] [count] [runs] [fixture-folder]
#   The fixture is made once and kept (default /var/tmp/vexlo-large-selection-COUNT).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(realpath "${1:-$HERE/../build}")
COUNT=${2:-1000000}
RUNS=${3:-5}
FILES=${4:-/var/tmp/vexlo-large-selection-$COUNT}
PING="$BUILD/tests/vexlo-window-ping"
[ -x "$PING" ] || PING=$(find "$BUILD" -name vexlo-window-ping -type f | head -n 1)
[ -x "$PING" ] || { echo "vexlo-window-ping not built (cmake --build build --target vexlo-window-ping)" >&2; exit 2; }
WORK=$(mktemp -d)
trap 'kill $XPID 2>/dev/null; rm -rf "$WORK"' EXIT
if [ ! -f "$FILES.complete" ]; then
    rm -rf "$FILES"
    mkdir -p "$FILES"
    (cd "$FILES" && seq -f 'f%.0f' 0 $((COUNT - 1)) | xargs touch)
    touch "$FILES.complete"
fi
mkdir -p "$WORK/empty"
exec 3>"$WORK/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &
XPID=$!
exec 3>&-
while [ ! -s "$WORK/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$WORK/display")"
now_ms() { echo $(($(date +%s%N) / 1000000)); }

ours() {
    local home="$WORK/home" shown="$WORK/shown"
    rm -rf "$home"; mkdir -p "$home" "$WORK/tmp"
    printf '[Param]\nOneRun=0\n' > "$home/Vexlo.ini"
    : > "$shown"
    QT_QPA_PLATFORM=xcb VEXLO_HOME="$home" VEXLO_SAFE=1 TMPDIR="$WORK/tmp" VEXLO_QUESTIONS_SHOWN="$shown" \
        "$BUILD/vexlo" "$FILES" "$WORK/empty" >/dev/null 2>&1 &
    local pid=$! w
    w=$(timeout 120 xdotool search --sync --onlyvisible --name '^Vexlo Professional$' | head -n 1)
    xdotool windowfocus --sync "$w"
    "$PING" "$w" 0.2 >/dev/null   # the folder is read
    sleep 1
    xdotool key KP_Multiply
    "$PING" "$w" 0.2 >/dev/null   # every file is marked
    local t0 pinged
    t0=$(now_ms)
    xdotool key F8
    # the window's longest wait until the question showed
    pinged=$("$PING" "$w" 120 "$shown")
    while ! grep -q . "$shown"; do sleep 0.02; done
    local t=$(($(now_ms) - t0))
    echo "$t ${pinged#max_ms=}" | awk '{ print $1, $2 }'
    xdotool key Escape
    kill -TERM $pid; wait $pid 2>/dev/null || true
}
peer() {
    local t0
    t0=$(now_ms)
    find "$FILES" -mindepth 1 -maxdepth 1 -printf '%s\n' | awk '{ n++; s += $1 } END { print n, s }' >/dev/null
    echo $(($(now_ms) - t0))
}
: > "$WORK/ours"; : > "$WORK/peer"
for _ in $(seq "$RUNS"); do
    ours >> "$WORK/ours"
    peer >> "$WORK/peer"
done
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
q=$(cut -d' ' -f1 "$WORK/ours" | median)
stall=$(cut -d' ' -f2 "$WORK/ours" | median)
p=$(median < "$WORK/peer")
echo "$COUNT marked files, F8 to the question: ${q} ms (median of $RUNS), window's longest wait meanwhile ${stall} ms; find+awk ${p} ms; ratio $(awk -v a="$q" -v b="$p" 'BEGIN { printf "%.2f", a / b }')"
