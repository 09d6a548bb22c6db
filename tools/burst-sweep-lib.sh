# Shared by the held-key sweeps (delete_burst_sweep.sh, keys_burst_sweep.sh); sourced, not run.
# The caller sets BUILD, RUNS, LOADS and JOBS from its arguments, defines one_run and sweep LOAD.

VEXLO="$BUILD/vexlo"
[ -x "$VEXLO" ] || { echo "no $VEXLO" >&2; exit 2; }
for t in Xvfb xdotool; do command -v $t >/dev/null || { echo "$t missing" >&2; exit 2; }; done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"; [ -n "${busy_pids:-}" ] && kill $busy_pids 2>/dev/null' EXIT

# start_on_pairs T KEYS SELECT DELAY [VAR=VALUE...]: an X server of the run's own, the program on
# T/outer/work and T/other (home, temp and panel dumps in T, an xdg-open that logs to T/opened.log),
# SELECT typed once both are up, then $PAIRS (30 when unset) pairs "KEYS ANSWER" at DELAY ms a key:
# ANSWER is $PAIR_ANSWER (Return when unset; set empty, KEYS alone), and $INI_EXTRA (e.g. "Lang=1", the English interface) goes into
# the settings; with $CLICK_TREE set a click gives the folder tree the keys after SELECT. With
# $FIRST_START set the program starts as on a new installation (no settings: the guided tour runs,
# as fast as VEXLO_TUTORIAL_INTERVAL_MS among the VAR=VALUE makes it), and the pairs are typed the
# moment the tour's end has started the program anew, right after SELECT. Sets PID and XPID.
start_on_pairs() {
    local T=$1 keys=$2 select=$3 delay=$4
    shift 4
    mkdir -p "$T/home" "$T/tmp" "$T/dump" "$T/bin"
    printf '#!/bin/sh\necho "$@" >> "%s/opened.log"\n' "$T" > "$T/bin/xdg-open"; chmod +x "$T/bin/xdg-open"
    if [ -n "${FIRST_START:-}" ]; then rm -f "$T/home/Vexlo.ini"
    else printf '[Param]\nOneRun=0\n%s\n' "${INI_EXTRA:-}" > "$T/home/Vexlo.ini"; fi
    exec 3>"$T/display"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &
    XPID=$!
    exec 3>&-
    local n=0
    while [ ! -s "$T/display" ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
    export DISPLAY=":$(cat "$T/display")"
    env PATH="$T/bin:$PATH" QT_QPA_PLATFORM=xcb VEXLO_HOME="$T/home" VEXLO_SAFE=1 TMPDIR="$T/tmp" \
        VEXLO_DUMP_PANELS="$T/dump" "$@" "$VEXLO" "$T/outer/work" "$T/other" >/dev/null 2>&1 &
    PID=$!
    local w
    w=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vexlo Professional$' | head -n 1)
    if [ -n "${FIRST_START:-}" ]; then
        # The tour's end marks the first run done in the settings, then starts the program anew in
        # the same process: the window goes, and the new program's comes (its id may be the same).
        local now
        n=0
        while ! grep -qs OneRun "$T/home/Vexlo.ini" && [ $n -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done
        n=0
        while [ $n -lt 500 ]; do
            now=$(xdotool search --onlyvisible --name '^Vexlo Professional$' 2>/dev/null | head -n 1)
            [ -z "$now" ] || [ "$now" != "$w" ] && break
            sleep 0.02
            n=$((n + 1))
        done
        w=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vexlo Professional$' | head -n 1)
        timeout 5 xdotool windowfocus --sync "$w"
    else
        sleep 1
        xdotool windowfocus --sync "$w"
    fi
    [ -n "$select" ] && xdotool key --delay 50 $select
    # The folder tree (Alt+F10 in SELECT) takes the keys from a click below its folders.
    if [ -n "${CLICK_TREE:-}" ]; then
        sleep 0.5
        eval "$(xdotool getwindowgeometry --shell "$w")"
        xdotool mousemove --window "$w" $((WIDTH * 3 / 4)) $((HEIGHT * 85 / 100)) click 1
        sleep 0.3
    fi
    local pairs=""
    for _ in $(seq "${PAIRS:-30}"); do pairs="$pairs $keys ${PAIR_ANSWER-Return}"; done
    # A keyboard is not slowed by the machine's load: the typist goes before the busy loops where it
    # may (as root). A typist that stalls past the input interval (the X server's own key times
    # showed gaps of 440-800 ms at 40 ms a key with every core busy) ends the run of keys as a
    # person's pause does, and the next question rightly takes the Enter of the new run.
    local typist=
    [ "$(id -u)" = 0 ] && typist="nice -n -10"
    $typist xdotool key --delay "$delay" $pairs
}

# stop_program: ends the program and its X server.
stop_program() {
    kill -TERM "$PID"; wait "$PID" 2>/dev/null
    kill "$XPID"; wait "$XPID" 2>/dev/null
}

# left_work T: 1 when the left panel's last location is no longer T/outer/work.
left_work() {
    head -n 1 "$1/dump/left.tsv" 2>/dev/null | grep -qF "$1/outer/work/" && echo 0 || echo 1
}
export -f start_on_pairs stop_program left_work
export WORK VEXLO

# run_sweeps: `sweep idle`, then `sweep busy` with every core kept busy by a shell loop, as LOADS
# (idle, busy or both) says.
run_sweeps() {
    if [ "$LOADS" = idle ] || [ "$LOADS" = both ]; then sweep idle; fi
    if [ "$LOADS" = busy ] || [ "$LOADS" = both ]; then
        busy_pids=""
        for _ in $(seq "$(nproc)"); do (while :; do :; done) & busy_pids="$busy_pids $!"; done
        sweep busy
        kill $busy_pids 2>/dev/null
        busy_pids=""
    fi
}
