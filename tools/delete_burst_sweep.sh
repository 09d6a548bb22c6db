#!/usr/bin/env bash
# "F8 Enter" and "Delete Enter" held down, the long sweep (the ctest test DeleteCursorProcess.
# HeldF8EnterStaysInTheFolder is its small version). The real program under an X server of its own
# for every run, 30 pairs typed by xdotool at DELAY ms a key, from the first file, the last file, a
# folder of one file, with three rows marked, and in the folder tree (Alt+F10) on work, where only
# work itself may go (KeyRunProcess.F8EnterTypedOnInTheTreeDeletesNoParent is the small version of
# that case); runs alternate F8 and Delete. Fixture per run:
# T/outer/{keepA, keepB, keepdir/x, work/f1..f5}, T/other/{o1,o2}; the program starts on
# T/outer/work and T/other. Counted per run: files and folders gone outside work (must be 0),
# whether the panel left work, the F8/Delete presses without a question or message.
# The set "answers" types "F8 Return" 30 times at 20, 40 and 60 ms from three marked rows (f1-f3),
# from no marks (the cursor on f1), and from f1 the moment the guided tour's end (a first start, the tour
# at VEXLO_TUTORIAL_INTERVAL_MS=300) has started the program anew. Only the first question of a run
# may take the run's Enter: counted per run are the rows deleted beyond the first question's (must
# be 0) and the questions answered Yes after the first.
# Usage: tools/delete_burst_sweep.sh [build] [runs] [idle|busy|both] [jobs] [places|answers]
#   busy: every core kept busy by a shell loop per core while the runs go.
set -uo pipefail
BUILD=$(realpath "${1:-$(dirname "$0")/../build}")
RUNS=${2:-10}
LOADS=${3:-both}
JOBS=${4:-4}
SET=${5:-places}
. "$(dirname "$0")/burst-sweep-lib.sh"

# answers_run ID DELAY CASE: prints "ID beyond=N yes=N deleted=N first=TEXT"
answers_run() {
    local id=$1 delay=$2 case=$3
    local T="$WORK/$id" select="Home Down" first_start= tour=
    mkdir -p "$T/outer/work" "$T/other"
    case $case in
        marked3) select="Home Down Insert Insert Insert" ;;
        nomarks) select="Home Down" ;;
        tour) first_start=1; tour=VEXLO_TUTORIAL_INTERVAL_MS=300 ;;
    esac
    for i in 1 2 3 4 5; do echo x > "$T/outer/work/f$i"; done
    echo k > "$T/other/o1"
    : > "$T/q.log"
    FIRST_START=$first_start start_on_pairs "$T" F8 "$select" "$delay" VEXLO_QUESTIONS_LOG="$T/q.log" $tour
    # Until the questions stop coming for 3 s, then a second of quiet.
    local n=0 c last=-1
    while [ $n -lt 12 ]; do
        c=$(wc -l < "$T/q.log")
        [ "$c" != "$last" ] && { last=$c; n=0; }
        sleep 0.25; n=$((n + 1))
    done
    sleep 1
    stop_program
    local deleted first rows=0 yes
    deleted=$((5 - $(find "$T/outer/work" -mindepth 1 | wc -l)))
    # The first question of the run (a message that there is nothing to delete is no question).
    first=$(grep -m 1 '^yesno' "$T/q.log")
    if [ "$(printf '%s' "$first" | cut -f 3)" = 1 ]; then
        rows=$(printf '%s' "$first" | cut -f 2 | grep -oE '\([0-9]+\)' | head -n 1 | tr -d '()')
        [ -z "$rows" ] && rows=1
    fi
    yes=$(awk -F '\t' '$1 == "yesno" && $3 == 1' "$T/q.log" | wc -l)
    [ "$yes" -gt 0 ] && yes=$((yes - 1))
    echo "$id beyond=$((deleted - rows)) yes=$yes deleted=$deleted first=$(printf '%s' "$first" | cut -f 2 | cut -c 1-40 | tr ' ' _)"
    rm -rf "$T"
}
export -f answers_run

answers_sweep() {
    local load=$1
    local list="$WORK/list-$load"
    : > "$list"
    for delay in 20 40 60; do
        for case in marked3 nomarks tour; do
            for r in $(seq "$RUNS"); do echo "$load-$delay-$case-$r $delay $case" >> "$list"; done
        done
    done
    xargs -P "$JOBS" -L 1 bash -c 'answers_run "$@"' _ < "$list" | sort > "$WORK/result-$load"
    [ -n "${KEEP_RESULTS:-}" ] && cp "$WORK/result-$load" "$KEEP_RESULTS-$load"
    echo "== $load: $(wc -l < "$WORK/result-$load") runs"
    for delay in 20 40 60; do
        for case in marked3 nomarks tour; do
            awk -v p="$load-$delay-$case-" '
                index($1, p) == 1 {
                    n++; split($2, a, "="); b += a[2]; if (a[2] != 0) bad++
                    split($3, y, "="); yes += y[2]; split($4, d, "="); del += d[2]
                }
                END { printf "%-6s %2s ms %-8s runs=%d  rows deleted beyond the first question=%d (runs %d)  answered Yes after the first=%d  rows deleted in all=%d\n",
                      "'"$load"'", "'"$delay"'", "'"$case"'", n, b, bad, yes, del }' "$WORK/result-$load"
        done
    done
}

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
        tree) select="alt+F10" ;;
    esac
    for i in $(seq $files); do echo x > "$T/outer/work/f$i"; done
    for f in keepA keepB keepdir/x; do echo k > "$T/outer/$f"; done
    for f in o1 o2; do echo k > "$T/other/$f"; done
    : > "$T/q.log"
    local click=
    [ "$case" = tree ] && click=1
    CLICK_TREE=$click start_on_pairs "$T" "$key" "$select" "$delay" VEXLO_QUESTIONS_LOG="$T/q.log"
    # Until every press has had its question or message, or none has come for 3 s (keys typed before
    # a question showed answer it not: they wait with it), then a second of quiet.
    local n=0 c last=-1
    while [ $n -lt 12 ]; do
        c=$(grep -cE '^(yesno|error)' "$T/q.log")
        [ "$c" -ge 30 ] && break
        [ "$c" != "$last" ] && { last=$c; n=0; }
        sleep 0.25; n=$((n + 1))
    done
    sleep 1
    stop_program
    local outside=0
    local kept="outer/work"
    [ "$case" = tree ] && kept=""  # the tree's chosen folder is work itself
    for f in outer $kept outer/keepA outer/keepB outer/keepdir outer/keepdir/x other other/o1 other/o2; do
        [ -e "$T/$f" ] || outside=$((outside + 1))
    done
    local left
    left=$(left_work "$T")
    local answered deleted
    answered=$(grep -cE '^(yesno|error)' "$T/q.log")
    deleted=$((files - $(find "$T/outer/work" -mindepth 1 2>/dev/null | wc -l)))
    echo "$id outside=$outside left=$left unanswered=$((30 - answered)) deleted=$deleted/$files"
    rm -rf "$T"
}
export -f one_run

sweep() {
    local load=$1
    local list="$WORK/list-$load"
    : > "$list"
    for delay in 20 40 60; do
        for case in first last one marked tree; do
            for r in $(seq "$RUNS"); do
                key=F8; [ $((r % 2)) -eq 0 ] && key=Delete
                echo "$load-$delay-$case-$r-$key $delay $case $key" >> "$list"
            done
        done
    done
    xargs -P "$JOBS" -L 1 bash -c 'one_run "$@"' _ < "$list" | sort > "$WORK/result-$load"
    echo "== $load: $(wc -l < "$WORK/result-$load") runs"
    for delay in 20 40 60; do
        for case in first last one marked tree; do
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

if [ "$SET" = answers ]; then sweep() { answers_sweep "$@"; }; fi
run_sweeps
