#!/usr/bin/env bash
# The window's close after the media doors: the real program under an X server of its own, on the
# hostile media corpus (tests/shell/make-media-corpus.py). Each run: the quick view of a PNG bomb,
# the slide show through the pictures, the player on a sound cut short in zeros (its window left
# playing), the thumbnail view of the pictures left decoding; then the main window is closed as
# the window manager's close button (Alt+F4) does, and the time until the process is gone is
# measured (the close is asked again every half second while it lives). Prints one line per run
# and the distribution: median, p99, max, how many took over a second, and any close that needed
# more than one request.
# Usage: bench/close_after_media.sh [build-folder] [runs] [cpu-list]
#   cpu-list: the program and the X server are pinned there (taskset -c); put `stress` on the same
#   cores to measure under load.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(realpath "${1:-$HERE/../build}")
RUNS=${2:-100}
CPUS=${3:-}
PIN=()
[ -n "$CPUS" ] && PIN=(taskset -c "$CPUS")
PING="$BUILD/tests/vexlo-window-ping"
VEXLO="$BUILD/vexlo"
for tool in Xvfb xdotool python3 ffmpeg; do command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }; done
WORK=$(mktemp -d)
XPID=
cleanup() {
    [ -n "$XPID" ] && kill "$XPID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

python3 "$HERE/../tests/shell/make-media-corpus.py" "$WORK/corpus" >/dev/null
mkdir -p "$WORK/other"
# The X server picks its own display (-displayfd).
mkfifo "$WORK/display"
"${PIN[@]}" Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$WORK/display" >/dev/null 2>&1 &
XPID=$!
read -r -t 30 DISPLAYNUM <"$WORK/display" || { echo "Xvfb gave no display" >&2; exit 2; }
export DISPLAY=":$DISPLAYNUM"

alive() {   # the process $1 runs (not yet a zombie)
    local state
    state=$(awk '{ sub(/.*\) /, ""); print $1 }' "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}
settled() { "$PING" "$w" 0 >/dev/null; }   # until the window has handled what came before
dumped() {   # waits until the left panel's rows are dumped again
    local n=0
    until [ -s "$DUMP/left.tsv" ] || [ $n -ge 600 ]; do sleep 0.1; n=$((n+1)); done
}
cursor_to() {   # the cursor on the row named $1 of the left panel
    local n i
    n=$(awk -F '\t' -v f="$1" '$1 == f { print NR; exit }' "$DUMP/left.tsv")
    xdotool key Home
    for ((i = 2; i < ${n:-2}; i++)); do xdotool key Down; done
    settled
}

: >"$WORK/times"
for ((run = 1; run <= RUNS; run++)); do
    HOMEDIR="$WORK/home$run" DUMP="$WORK/dump$run"
    mkdir -p "$HOMEDIR" "$DUMP" "$WORK/tmp$run"
    printf '[Param]\nOneRun=0\nDelay=1000\n' >"$HOMEDIR/Vexlo.ini"
    QT_QPA_PLATFORM=xcb VEXLO_HOME="$HOMEDIR" VEXLO_SAFE=1 TMPDIR="$WORK/tmp$run" VEXLO_DUMP_PANELS="$DUMP" \
        "${PIN[@]}" "$VEXLO" "$WORK/corpus/pictures" "$WORK/corpus/sounds" >/dev/null 2>&1 &
    pid=$!
    w=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vexlo Professional$' | head -n 1)
    n=0
    while [ $n -lt 600 ] && ! [ -s "$DUMP/left.tsv" -a -s "$DUMP/right.tsv" ]; do sleep 0.1; n=$((n+1)); done
    xdotool windowfocus --sync "$w"
    # The picture bomb in the quick view, then the slide show from the first picture.
    cursor_to b-bomb-100.png
    xdotool key ctrl+q; settled; xdotool key ctrl+q; settled
    cursor_to a-plain.png
    xdotool key ctrl+w; "$PING" "$w" 1.5 >/dev/null; xdotool key Escape; settled
    # The player on a sound cut short in zeros, in the other panel; its window stays.
    xdotool key Tab; settled
    n=$(awk -F '\t' '$1 == "b-plain.mp3" { print NR; exit }' "$DUMP/right.tsv")
    xdotool key Home; for ((i = 2; i < ${n:-2}; i++)); do xdotool key Down; done; settled
    xdotool key Return; "$PING" "$w" 1 >/dev/null
    xdotool windowfocus --sync "$w" 2>/dev/null || true
    xdotool key Tab; settled
    # The thumbnail view of the pictures (the left menu's third item), left decoding.
    xdotool key alt; xdotool key Down Down Down Return; "$PING" "$w" 0.3 >/dev/null
    # What was left on: the program's windows (the main one and the player's) and the thumbnails
    # made so far.
    windows=$(xdotool search --onlyvisible --pid $pid 2>/dev/null | wc -l || true)
    thumbs=$(find "$HOMEDIR" "$WORK/tmp$run" -name 'VexloImg*' 2>/dev/null | wc -l || true)
    # The close, as the window manager's.
    t0=$(date +%s%N); closes=1
    "$PING" "$w" close
    n=0
    while [ $n -lt 1500 ] && alive $pid; do
        sleep 0.01; n=$((n+1))
        if [ $((n % 50)) = 0 ]; then closes=$((closes+1)); "$PING" "$w" close 2>/dev/null || true; fi
    done
    ms=$(( ($(date +%s%N) - t0) / 1000000 ))
    if alive $pid; then
        echo "run $run: still there after ${ms} ms, killed"; kill -KILL $pid 2>/dev/null || true
    fi
    wait $pid 2>/dev/null || true
    echo "run $run: gone ${ms} ms closes $closes windows $windows thumbnail-files $thumbs"
    echo "$ms $closes" >>"$WORK/times"
    rm -rf "$HOMEDIR" "$DUMP" "$WORK/tmp$run"
done
sort -n "$WORK/times" | awk -v runs="$RUNS" '
    { t[NR] = $1; if ($1 > 1000) over++; if ($2 > 1) again++ }
    END {
        p99 = t[int((NR * 99 + 99) / 100)]; if (p99 == "") p99 = t[NR]
        printf "closes %d: median %d ms, p99 %d ms, max %d ms, over 1 s: %d, needing a second request: %d\n",
               NR, t[int((NR + 1) / 2)], p99, t[NR], over + 0, again + 0
    }'
