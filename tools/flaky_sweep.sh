#!/usr/bin/env bash
# Runs chosen tests again and again under load, the way a full parallel ctest run loads them: the
# long version of the ctest tests that keep the suite reliable. Each run is the test program with
# a gtest filter, like ctest starts it; beside the runs, every core of the set is kept busy by a
# shell loop and (with "starts") the real program starts and closes over and over on the shared
# temporary folder, as other tests' programs do. Prints the failures and the count.
# Usage: tools/flaky_sweep.sh PROGRAM FILTER [runs] [busy|idle] [starts|nostarts] [cores]
#   e.g. tools/flaky_sweep.sh test_operations 'CreateArchive.DeepPathsAndEmptyFoldersGoIn' 20 busy starts
set -uo pipefail
PROGRAM=${1:?test program, e.g. test_shell}
FILTER=${2:?gtest filter}
RUNS=${3:-10}
LOAD=${4:-busy}
STARTS=${5:-nostarts}
CORES=${6:-2-7}
BUILD=$(realpath "$(dirname "$0")/../build")
TEST="$BUILD/tests/$PROGRAM"
[ -x "$TEST" ] || { echo "no $TEST" >&2; exit 2; }
WORK=$(mktemp -d)
pids=
starter=
# The starts end by themselves once asked (a program killed or left without its folder would stay).
trap 'touch "$WORK/stop"; [ -n "$pids" ] && kill $pids 2>/dev/null; [ -n "$starter" ] && wait "$starter"; rm -rf "$WORK"' EXIT
export VEXLO_SAFE=1 QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
if [ "$LOAD" = busy ]; then
    n=$(taskset -c "$CORES" nproc)
    for _ in $(seq "$n"); do taskset -c "$CORES" sh -c 'while :; do :; done' & pids="$pids $!"; done
fi
if [ "$STARTS" = starts ]; then
    mkdir -p "$WORK/home" "$WORK/panel"
    ( while [ ! -e "$WORK/stop" ]; do
          VEXLO_NO_TUTORIAL=1 VEXLO_HOME="$WORK/home" VEXLO_EXIT_AFTER_READ=1 \
              taskset -c "$CORES" "$BUILD/vexlo" "$WORK/panel" "$WORK/panel" >/dev/null 2>&1
      done ) & starter=$!
fi
failed=0
for i in $(seq "$RUNS"); do
    if ! taskset -c "$CORES" "$TEST" --gtest_filter="$FILTER" >"$WORK/run.log" 2>&1; then
        failed=$((failed + 1))
        echo "run $i failed:"
        grep -E "Failure|Expected|Which is|actual|Код ошибки" "$WORK/run.log" | head -8
    fi
done
echo "$PROGRAM $FILTER: $RUNS runs ($LOAD, $STARTS), $failed failed"
[ "$failed" -eq 0 ]
