#!/usr/bin/env bash
# "F8 Enter" and "Delete Enter" held down, the long sweep (the ctest test DeleteCursorProcess.
# HeldF8EnterStaysInTheFolder is its small version). The real program under an X server of its own
# for every run, 30 pairs typed by xdotool at DELAY ms a key, from the first file, the last file, a
# folder of one file and with three rows marked; runs alternate F8 and Delete. Fixture per run:
# T/outer/{keepA, keepB, keepdir/x, work/f1..f5}, T/other/{o1,o2}; the program starts on
# T/outer/work and T/other. Counted per run: files and folders gone outside work (must be 0),
# whether the panel left work, the F8/Delete presses without a question or message.
# Usage: tools/delete_burst_sweep.sh [build] [runs] [idle|busy|both] [jobs]
#   busy: every core kept busy by a shell loop per core while the runs go.
set -uo pipefail
BUILD=$(realpath "${1:-$(dirname "$0")/../build}")
RUNS=${2:-10}
LOADS=${3:-both}
JOBS=${4:-4}
VEXLO="$BUILD/vexlo"
[ -x "$VEXLO" ] || { echo "no $VEXLO" >&2; exit 2; }
for t in Xvfb xdotool; do command -v $t >/dev/null || { echo "$t missing" >&2; exit 2; }; done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"; [ -n "${busy_pids:-}" ] && kill $busy_pids 2>/dev/null' EXIT

# one_run ID DELAY CASE KEY: prints "ID outside=N left=0|1 unanswered=N deleted=N"
one_run() {
    local id=$1 delay=$2 case=$3 key=$4
    local T="$WORK/$id" files=5 select="Home Down"
    mkdir -p "$T/outer/keepdir" "$T/outer/work" "$T/other" "$T/home" "$T/tmp" "$T/dump" "$T/bin"
    case $case in
        first) select="Home Down" ;;
        last) select="End" ;;
        one) files=1; select="Home Down" ;;
        marked) select="Home Down Down Insert Insert Insert Up" ;;
    esac
    for i in $(seq $files); do echo x > "$T/outer/work/f$i"; done
    for f in keepA keepB keepdir/x; do echo k > "$T/outer/$f"; done
    for f in o1 o2; do echo k > "$T/other/$f"; done
    printf '#!/bin/sh\necho "$@" >> "%s/opened.log"\n' "$T" > "$T/bin/xdg-open"; chmod +x "$T/bin/xdg-open"
    printf '[Param]\nOneRun=0\n' > "$T/home/Vexlo.ini"
    : > "$T/q.log"
    exec 3>"$T/display"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &
    local xpid=$!
    exec 3>&-
    local n=0
    while [ ! -s "$T/display" ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
    export DISPLAY=":$(cat "$T/display")"
    PATH="$T/bin:$PATH" QT_QPA_PLATFORM=xcb VEXLO_HOME="$T/home" VEXLO_SAFE=1 TMPDIR="$T/tmp" \
        VEXLO_QUESTIONS_LOG="$T/q.log" VEXLO_DUMP_PANELS="$T/dump" "$VEXLO" "$T/outer/work" "$T/other" >/dev/null 2>&1 &
    local pid=$!
    local w
    w=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vexlo Professional$' | head -n 1)
    sleep 1
    xdotool windowfocus --sync "$w"
    xdotool key --delay 50 $select
    local pairs=""
    for _ in $(seq 30); do pairs="$pairs $key Return"; done
    xdotool key --delay "$delay" $pairs
    # Until every press has had its question or message (or 60 s), then a second of quiet.
    n=0
    while [ $n -lt 240 ] && [ "$(grep -cE '^(yesno|error)' "$T/q.log")" -lt 30 ]; do sleep 0.25; n=$((n + 1)); done
    sleep 1
    kill -TERM $pid; wait $pid 2>/dev/null
    kill $xpid; wait $xpid 2>/dev/null
    local outside=0
    for f in outer outer/work outer/keepA outer/keepB outer/keepdir outer/keepdir/x other other/o1 other/o2; do
        [ -e "$T/$f" ] || outside=$((outside + 1))
    done
    local left=0
    head -n 1 "$T/dump/left.tsv" 2>/dev/null | grep -qF "$T/outer/work/" || left=1
    local answered deleted
    answered=$(grep -cE '^(yesno|error)' "$T/q.log")
    deleted=$((files - $(find "$T/outer/work" -mindepth 1 2>/dev/null | wc -l)))
    echo "$id outside=$outside left=$left unanswered=$((30 - answered)) deleted=$deleted/$files"
    rm -rf "$T"
}
export -f one_run
export WORK VEXLO

sweep() {
    local load=$1
    local list="$WORK/list-$load"
    : > "$list"
    for delay in 20 40 60; do
        for case in first last one marked; do
            for r in $(seq "$RUNS"); do
                key=F8; [ $((r % 2)) -eq 0 ] && key=Delete
                echo "$load-$delay-$case-$r-$key $delay $case $key" >> "$list"
            done
        done
    done
    xargs -P "$JOBS" -L 1 bash -c 'one_run "$@"' _ < "$list" | sort > "$WORK/result-$load"
    echo "== $load: $(wc -l < "$WORK/result-$load") runs"
    for delay in 20 40 60; do
        for case in first last one marked; do
            awk -v p="$load-$delay-$case-" '
                index($1, p) == 1 {
                    n++; split($2, a, "="); o += a[2]; if (a[2] > 0) bad++
                    split($3, b, "="); l += b[2]; split($4, c, "="); u += c[2]
                }
                END { printf "%-6s %2s ms %-6s runs=%d  runs deleting outside=%d (entries %d)  left folder=%d  presses unanswered=%d\n",
                      "'"$load"'", "'"$delay"'", "'"$case"'", n, bad, o, l, u }' "$WORK/result-$load"
        done
    done
}

if [ "$LOADS" = idle ] || [ "$LOADS" = both ]; then sweep idle; fi
if [ "$LOADS" = busy ] || [ "$LOADS" = both ]; then
    busy_pids=""
    for _ in $(seq "$(nproc)"); do (while :; do :; done) & busy_pids="$busy_pids $!"; done
    sweep busy
    kill $busy_pids 2>/dev/null
    busy_pids=""
fi
