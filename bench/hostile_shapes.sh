#!/bin/sh
# Files whose reading costs far more than their size (tests/shell/make-shapes-corpus.py --full):
# sounds of 20,000 and 60,000 tags, a video of 60,000 tags, a 2.6 MB compressed SVG under a PNG's
# name that inflates to 2.68 GB, an icon holding a PNG whose data inflates to 4 GB, RTF tables of
# 20,000 and 2,000 rows. Each alone in a folder, through the quick view (Ctrl+Q) of the real program
# under an X server of its own: the window's longest wait (the window manager's question, answered
# where the keys are taken) over SECONDS, the process's peak resident size, and how long the program
# took to end after its window was closed. The RTF tables also through the editor (F4, "editor:"
# rows): how long its window took to show (shown_ms; a window that lays out the whole document first
# shows only then), its longest wait over SECONDS from then, its peak, and how long it took to end
# when closed meanwhile. "editor-type:" rows type "q", "z" and Ctrl+S into the editor as soon as
# its window shows, while the table still goes in, and measure the window's longest wait from then
# (the save is made once all of it is in). "editor-save:" rows wait for the table to be all in
# (LOADED seconds, 90 unless given), then type "q" and Ctrl+S and measure from then; "editor-resize:"
# rows wait the same, then make the window 700 pixels wide and measure, then 1,200 wide and measure
# again (the larger of the two waits is given). k-table5k.rtf (5,000 rows) is made beside the others
# when missing. Every build given is measured on the same files, alternating.
#
# [SHAPES="a-plain.ogg ..."] [LOADED=90] hostile_shapes.sh [build] [base-build|-] [seconds] [fixture-folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
base=${2:--}
seconds=${3:-8}
fixtures=${4:-/var/tmp/vexlo-hostile-shapes}
ping="$build/tests/vexlo-window-ping"
[ -x "$ping" ] || ping=$(find "$build" -name vexlo-window-ping -type f | head -n 1)
[ -f "$fixtures/j-table2k.rtf" ] || python3 "$here/../tests/shell/make-shapes-corpus.py" "$fixtures" --full
[ -f "$fixtures/k-table5k.rtf" ] || python3 -c "
import runpy, sys
corpus = runpy.run_path('$here/../tests/shell/make-shapes-corpus.py')
open(sys.argv[1], 'wb').write(corpus['rtf_table'](5000, 10))" "$fixtures/k-table5k.rtf"
loaded=${LOADED:-90}

work=$(mktemp -d)
trap 'kill $xpid 2>/dev/null; rm -rf "$work"' EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
n=0; while [ ! -s "$work/display" ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n+1)); done
export DISPLAY=":$(cat "$work/display")"

# One shape through one build: "WAIT_MS PEAK_MB GONE_MS SHOWN_MS".
measure() { # build file
    rm -rf "$work/run"; mkdir -p "$work/run/left" "$work/run/right" "$work/run/home" "$work/run/dump"
    cp "$fixtures/$2" "$work/run/left/"
    printf '[Param]\nOneRun=0\n' >"$work/run/home/Vexlo.ini"
    QT_QPA_PLATFORM=xcb VEXLO_HOME="$work/run/home" VEXLO_SAFE=1 VEXLO_DUMP_PANELS="$work/run/dump" \
        "$1/vexlo" "$work/run/left" "$work/run/right" >/dev/null 2>&1 &
    pid=$!
    w=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vexlo Professional$' | head -n 1)
    n=0; while [ $n -lt 600 ] && ! [ -s "$work/run/dump/left.tsv" -a -s "$work/run/dump/right.tsv" ]; do sleep 0.1; n=$((n+1)); done
    xdotool windowfocus --sync "$w"
    if [ "$3" != quick ]; then
        # The editor, a process of its own: its window is the one asked, and closed.
        t0=$(date +%s%N)
        xdotool key Home Down F4
        main=$pid
        e=$(timeout 300 xdotool search --sync --onlyvisible --name "^$2 " | head -n 1)
        shown=$(( ($(date +%s%N) - t0) / 1000000 ))
        pid=$(xdotool getwindowpid "$e"); w=$e
        if [ "$3" = editor-type ]; then xdotool windowfocus --sync "$e"; xdotool key --delay 60 q z ctrl+s; fi
        if [ "$3" = editor-save ] || [ "$3" = editor-resize ]; then sleep "$loaded"; xdotool windowfocus --sync "$e"; fi
        [ "$3" = editor-save ] && xdotool key --delay 60 q ctrl+s
        [ "$3" = editor-resize ] && xdotool windowsize "$e" 700 600
    else
        xdotool key Home Down ctrl+q
        shown=-
    fi
    wait_ms=$("$ping" "$w" "$seconds" | sed -n 's/.*max_ms=\([0-9-]*\).*/\1/p')
    if [ "$3" = editor-resize ]; then
        xdotool windowsize "$e" 1200 600
        wider=$("$ping" "$w" "$seconds" | sed -n 's/.*max_ms=\([0-9-]*\).*/\1/p')
        [ "${wider:-0}" -gt "${wait_ms:-0}" ] && wait_ms=$wider
    fi
    peak=$(awk '/VmHWM/ {print int($2 / 1024)}' /proc/$pid/status)
    t0=$(date +%s%N)
    "$ping" "$w" close
    n=0; while [ $n -lt 3000 ] && [ -e /proc/$pid ] && ! grep -q ') Z' /proc/$pid/stat 2>/dev/null; do sleep 0.02; n=$((n+1));
        [ $((n % 25)) = 0 ] && "$ping" "$w" close; done
    gone=$(( ($(date +%s%N) - t0) / 1000000 ))
    if [ "$3" != quick ]; then kill -KILL $main 2>/dev/null || true; wait $main 2>/dev/null || true; fi
    kill -KILL $pid 2>/dev/null || true; wait $pid 2>/dev/null || true
    echo "$wait_ms $peak $gone $shown"
}

printf '%-21s %-6s %12s %10s %12s %10s\n' shape build wait_ms peak_MB close_ms shown_ms
for shape in ${SHAPES:-a-plain.ogg b-tags20k.ogg b-tags60k.ogg c-tags20k.mp3 c-tags60k.mp3 d-tags60k.mkv e-plain.mkv f-svgz.png g-bomb.ico i-table.rtf j-table2k.rtf editor:j-table2k.rtf editor:i-table.rtf editor-type:i-table.rtf editor-save:j-table2k.rtf editor-save:k-table5k.rtf editor-save:i-table.rtf editor-resize:j-table2k.rtf editor-resize:k-table5k.rtf editor-resize:i-table.rtf}; do
    for which in base this; do
        if [ "$which" = base ]; then [ "$base" = - ] && continue; b=$(cd "$base" && pwd); else b=$build; fi
        set -- $(measure "$b" "${shape#*:}" "$(case $shape in *:*) echo "${shape%%:*}" ;; *) echo quick ;; esac)")
        printf '%-21s %-6s %12s %10s %12s %10s\n' "$shape" "$which" "$1" "$2" "$3" "$4"
    done
done
