#!/usr/bin/env bash
# "F5 Enter" over existing targets and "Shift+F6 Enter" held down, the long sweep (the ctest test
# HeldKeysProcess.HeldPairsUnderXvfb is its small version), and the letters that answer the
# overwrite question "Yes to all" typed with F5 and F6 ("F5 a", "F6 a" in the English interface,
# "F5 в" in the Russian one; KeyRunProcess.ALetterTypedWithACopyAnswersNoOverwriteQuestion is their
# small version). The real program under an X server of its own for every run, 30 pairs typed by
# xdotool at DELAY ms a key from the folder's first file. Fixture per run: T/outer/{keepA,
# keepdir/x, work/f1..f5}, T/other/f1..f5 (other contents); the program starts on T/outer/work and
# T/other. Counted per run: files outside work that changed or went and files of work moved away
# (must be 0), whether the panel left work, files opened by Enter.
# The set "tour" types "F8 Return Delete Return F6 Return Insert" once at 250 ms a key from f1, the
# moment the guided tour's end (a first start, the tour at VEXLO_TUTORIAL_INTERVAL_MS=300) has
# started the program anew, and after a normal start: only the first question of the run may take its
# Enter. Counted per run: rows deleted or moved beyond the first question's (must be 0).
# Usage: tools/keys_burst_sweep.sh [build] [runs] [idle|busy|both] [jobs] [pairs|tour]
set -uo pipefail
BUILD=$(realpath "${1:-$(dirname "$0")/../build}")
RUNS=${2:-5}
LOADS=${3:-idle}
JOBS=${4:-4}
SET=${5:-pairs}
. "$(dirname "$0")/burst-sweep-lib.sh"

# tour_run ID CASE: prints "ID beyond=N gone=N first=TEXT"
tour_run() {
    local id=$1 case=$2 T="$WORK/$1"
    mkdir -p "$T/outer/work" "$T/other"
    for i in 1 2 3 4 5; do echo x > "$T/outer/work/f$i"; done
    : > "$T/q.log"
    if [ "$case" = tour ]; then
        FIRST_START=1 PAIRS=1 PAIR_ANSWER= start_on_pairs "$T" "F8 Return Delete Return F6 Return Insert" "Home Down" 250 \
            VEXLO_QUESTIONS_LOG="$T/q.log" VEXLO_TUTORIAL_INTERVAL_MS=300
    else
        PAIRS=1 PAIR_ANSWER= start_on_pairs "$T" "F8 Return Delete Return F6 Return Insert" "Home Down" 250 \
            VEXLO_QUESTIONS_LOG="$T/q.log"
    fi
    sleep 3
    stop_program
    local gone first rows=0
    gone=$((5 - $(find "$T/outer/work" -mindepth 1 | wc -l)))
    first=$(grep -m 1 '^yesno' "$T/q.log")
    [ "$(printf '%s' "$first" | cut -f 3)" = 1 ] && rows=1
    echo "$id beyond=$((gone - rows)) gone=$gone first=$(printf '%s' "$first" | cut -f 2 | cut -c 1-40 | tr ' ' _)"
    rm -rf "$T"
}
export -f tour_run

tour_sweep() {
    local load=$1
    local list="$WORK/list-$load"
    : > "$list"
    for case in tour normal; do
        for r in $(seq "$RUNS"); do echo "$load-$case-$r $case" >> "$list"; done
    done
    xargs -P "$JOBS" -L 1 bash -c 'tour_run "$@"' _ < "$list" | sort > "$WORK/result-$load"
    [ -n "${KEEP_RESULTS:-}" ] && cp "$WORK/result-$load" "$KEEP_RESULTS-$load"
    echo "== $load: $(wc -l < "$WORK/result-$load") runs"
    for case in tour normal; do
        awk -v p="$load-$case-" '
            index($1, p) == 1 { n++; split($2, a, "="); b += a[2]; if (a[2] != 0) bad++; split($3, g, "="); gone += g[2] }
            END { printf "%-5s %-7s 250 ms runs=%d  rows deleted or moved beyond the first question=%d (runs %d)  rows gone in all=%d\n",
                  "'"$load"'", "'"$case"'", n, b, bad, gone }' "$WORK/result-$load"
    done
}

# one_run ID DELAY KEY ANSWER: prints "ID outside=N left=0|1 opened=N"
one_run() {
    local id=$1 delay=$2 key=$3 answer=$4 ini=
    [ "$answer" = a ] && ini=Lang=1
    local T="$WORK/$id"
    mkdir -p "$T/outer/keepdir" "$T/outer/work" "$T/other"
    for i in 1 2 3 4 5; do echo new > "$T/outer/work/f$i"; echo old > "$T/other/f$i"; done
    for f in keepA keepdir/x; do echo k > "$T/outer/$f"; done
    PAIR_ANSWER=$answer INI_EXTRA=$ini start_on_pairs "$T" "$key" "Home Down" "$delay"
    sleep 2
    stop_program
    local outside=0
    for i in 1 2 3 4 5; do [ "$(cat "$T/other/f$i" 2>/dev/null)" = old ] || outside=$((outside + 1)); done
    for f in outer/keepA outer/keepdir/x outer/work outer/work/f1 outer/work/f2 outer/work/f3 outer/work/f4 \
        outer/work/f5; do [ -e "$T/$f" ] || outside=$((outside + 1)); done
    local left
    left=$(left_work "$T")
    local opened=0
    [ -f "$T/opened.log" ] && opened=$(wc -l < "$T/opened.log")
    echo "$id outside=$outside left=$left opened=$opened"
    rm -rf "$T"
}
export -f one_run

sweep() {
    local load=$1
    local list="$WORK/list-$load"
    : > "$list"
    for pair in F5:Return shift+F6:Return F5:a F6:a F5:Cyrillic_ve; do
        for delay in 20 40 60 120; do
            for r in $(seq "$RUNS"); do echo "$load-$pair-$delay-$r $delay ${pair%%:*} ${pair#*:}" >> "$list"; done
        done
    done
    xargs -P "$JOBS" -L 1 bash -c 'one_run "$@"' _ < "$list" | sort > "$WORK/result-$load"
    echo "== $load: $(wc -l < "$WORK/result-$load") runs"
    for key in F5:Return shift+F6:Return F5:a F6:a F5:Cyrillic_ve; do
        for delay in 20 40 60 120; do
            awk -v p="$load-$key-$delay-" '
                index($1, p) == 1 {
                    n++; split($2, a, "="); o += a[2]; if (a[2] > 0) bad++
                    split($3, b, "="); l += b[2]; split($4, c, "="); op += c[2]
                }
                END { printf "%-5s %-16s %3s ms runs=%d  runs changing outside=%d (files %d)  left folder=%d  files opened=%d\n",
                      "'"$load"'", "'"$key"'", "'"$delay"'", n, bad, o, l, op }' "$WORK/result-$load"
        done
    done
}

if [ "$SET" = tour ]; then sweep() { tour_sweep "$@"; }; fi
run_sweeps
