#!/usr/bin/env bash
# "KEY Enter" pairs typed with command keys (F5, Shift+F5, Shift+F6, F7, Ctrl+3), the long sweep (the
# ctest test CommandKeysEnterProcess.EnterTypedWithACommandKeyOpensAndRunsNothing is its small
# version). The real program under an X server of its own for every run, 30 pairs typed by xdotool
# at DELAY ms a key with the cursor on an executable marker row (a document below it), the desktop
# opener replaced by one that logs. Counted per run: the marker's runs and the opener's calls (both
# must be 0), whether the panel left the folder.
# Usage: tools/command_enter_sweep.sh [build] [runs] [idle|busy|both] [jobs]
set -uo pipefail
BUILD=$(realpath "${1:-$(dirname "$0")/../build}")
RUNS=${2:-5}
LOADS=${3:-idle}
JOBS=${4:-4}
. "$(dirname "$0")/burst-sweep-lib.sh"
KEYS="F5 shift+F5 shift+F6 F7 ctrl+3"
DELAYS="20 60 120"

# one_run ID DELAY KEY: prints "ID ran=N opened=N left=0|1"
one_run() {
    local id=$1 delay=$2 key=$3
    local T="$WORK/$id"
    mkdir -p "$T/outer/work" "$T/other"
    printf '#!/bin/sh\necho ran >> "%s/ran.log"\n' "$T" > "$T/outer/work/a-run"
    chmod +x "$T/outer/work/a-run"
    echo b > "$T/outer/work/b.txt"
    start_on_pairs "$T" "$key" "Home Down" "$delay"
    sleep 2
    xdotool key Escape; sleep 0.3; xdotool key Escape; sleep 1
    stop_program
    local ran=0 opened=0
    [ -f "$T/ran.log" ] && ran=$(wc -l < "$T/ran.log")
    [ -f "$T/opened.log" ] && opened=$(wc -l < "$T/opened.log")
    echo "$id ran=$ran opened=$opened left=$(left_work "$T")"
    rm -rf "$T"
}
export -f one_run

sweep() {
    local load=$1
    local list="$WORK/list-$load"
    : > "$list"
    for key in $KEYS; do
        for delay in $DELAYS; do
            for r in $(seq "$RUNS"); do echo "$load-$key-$delay-$r $delay $key" >> "$list"; done
        done
    done
    xargs -P "$JOBS" -L 1 bash -c 'one_run "$@"' _ < "$list" | sort > "$WORK/result-$load"
    echo "== $load: $(wc -l < "$WORK/result-$load") runs"
    for key in $KEYS; do
        for delay in $DELAYS; do
            awk -v p="$load-$key-$delay-" '
                index($1, p) == 1 {
                    n++; split($2, a, "="); r += a[2]; split($3, b, "="); o += b[2]; split($4, c, "="); l += c[2]
                }
                END { printf "%-5s %-9s %3s ms runs=%d  marker runs=%d  files opened=%d  left folder=%d\n",
                      "'"$load"'", "'"$key"'", "'"$delay"'", n, r, o, l }' "$WORK/result-$load"
        done
    done
}

run_sweeps
