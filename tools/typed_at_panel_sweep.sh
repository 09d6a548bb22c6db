#!/usr/bin/env bash
# Commands typed at a focused panel, the long check under a real X server (the ctest tests
# TypedCommand.EveryLetterOfACommandReachesTheLineWhateverThePace and TypedCommandProcess.* are its
# small versions). Per run, each case in a program of its own on T/work (rows m1, less, k1, the
# programs setup.sh and s.sh; "make" and "less" on PATH log what they were given):
#   "make" typed a key every 1.2-3.5 s, then Enter          -> make ran
#   "." a 1.5 s pause, "/s.sh", Enter                        -> ./s.sh ran (not /s.sh)
#   "less ./setup.sh" at 30 ms a key (a row is named less)   -> less ran with ./setup.sh
# Prints each run's programs and the count of runs where all three ran as typed.
# Usage: tools/typed_at_panel_sweep.sh [build] [runs]
set -uo pipefail
BUILD=$(realpath "${1:-$(dirname "$0")/../build}")
RUNS=${2:-3}
VEXLO=$BUILD/vexlo
[ -x "$VEXLO" ] || { echo "no $VEXLO" >&2; exit 2; }
for t in Xvfb xdotool; do command -v $t >/dev/null || { echo "$t missing" >&2; exit 2; }; done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ok=0; bad=0
for r in $(seq $RUNS); do
  T=$(mktemp -d "$WORK/run.XXXX")
  mkdir -p $T/work $T/other $T/home $T/tmp $T/dump $T/bin
  for n in m1 less k1; do echo x > $T/work/$n; done
  printf '#!/bin/sh\necho "setup $*" >> %s/ran.log\n' $T > $T/work/setup.sh; chmod +x $T/work/setup.sh
  printf '#!/bin/sh\necho "s $*" >> %s/ran.log\n' $T > $T/work/s.sh; chmod +x $T/work/s.sh
  for p in make less; do printf '#!/bin/sh\necho "%s $*" >> %s/ran.log\n' $p $T > $T/bin/$p; chmod +x $T/bin/$p; done
  printf '[Param]\nOneRun=0\n' > $T/home/Vexlo.ini
  one() {
  exec 3>"$T/display"; Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 & XPID=$!; exec 3>&-
  n=0; while [ ! -s "$T/display" ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n+1)); done
  export DISPLAY=":$(cat $T/display)"
  env PATH="$T/bin:$PATH" QT_QPA_PLATFORM=xcb VEXLO_HOME=$T/home VEXLO_SAFE=1 TMPDIR=$T/tmp VEXLO_DUMP_PANELS=$T/dump $VEXLO $T/work $T/other >/dev/null 2>&1 & PID=$!
  w=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vexlo Professional$' | head -n 1)
  sleep 1; xdotool windowfocus --sync "$w"
  xdotool key --delay 50 Home Down
  "$@"
  xdotool key Return; sleep 1.5
  kill -TERM $PID; wait $PID 2>/dev/null; kill $XPID; wait $XPID 2>/dev/null; rm -f $T/display
  }
  slow() { for ((i=0;i<${#1};i++)); do xdotool type "${1:i:1}"; sleep $(awk -v s=$RANDOM 'BEGIN{printf "%.1f", 1.2 + (s%24)/10}'); done; }
  dotpause() { xdotool type .; sleep 1.5; xdotool type /s.sh; }
  one slow make
  one dotpause
  one xdotool type --delay 30 'less ./setup.sh'
  got=$(cat $T/ran.log 2>/dev/null | tr '\n' '|')
  want="make |s |less ./setup.sh|"
  [ "$got" = "$want" ] && ok=$((ok+1)) || bad=$((bad+1))
  echo "run $r ran=[$got]"
  rm -rf $T
done
echo "TOTAL right=$ok wrong=$bad"
