#!/usr/bin/env bash
# TAR creation of a tree of 20,000 files (about 118 MB: 200 folders of 100 files of 0 to 11.8 KB)
# by `vexlo-arc add` against GNU tar -cf and bsdtar -cf, on CORES pinned cores (taskset), page cache
# warm. Each round runs (base build), this build, GNU tar, bsdtar; RUNS rounds (default 5), medians,
# ratio = our time / the peer's (lower is better), peak resident sizes beside the peers'. Every
# archive is checked: GNU tar and bsdtar list the same 20,000 names from ours, and our archive
# extracted by GNU tar compares equal to the tree.
# Usage: bench/tar_create.sh [build] [base-build|-] [runs] [cores]
# The tree is made once and kept in $TAR_BENCH_DIR (default /var/tmp/vexlo-tar-create).
# TAR_BENCH_LOAD="ARGS" runs `stress ARGS` (for example "--cpu 6", or "--cpu 4 --vm 2 --vm-bytes
# 256M" for a load that also makes and frees memory, as compilers do) on all cores while the rounds
# run, so that the figure under load can be repeated; the load is printed with the result.
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
BASE=${2:--}
RUNS=${3:-5}
CORES=${4:-0-3}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/alternate.sh"
ARC=$(realpath "$BUILD/vexlo-arc")
[ "$BASE" = - ] || BASE=$(realpath "$BASE/vexlo-arc")
DATA=${TAR_BENCH_DIR:-/var/tmp/vexlo-tar-create}
if [ ! -f "$DATA/.done" ]; then
    rm -rf "$DATA" && mkdir -p "$DATA"
    (cd "$DATA" && python3 "$HERE/tar_tree.py")
    touch "$DATA/.done"
fi
WORK=$(mktemp -d -p "$(dirname "$DATA")")
STRESS=
# stress's workers are ended first: its parent then reaps them and ends itself.
stop_load() { if [ -n "$STRESS" ]; then pkill -P "$STRESS" 2>/dev/null; wait "$STRESS" 2>/dev/null; STRESS=; fi; }
trap 'stop_load; rm -rf "$WORK"' EXIT
cd "$DATA"
du -s --apparent-size --block-size=1M tree | awk '{ printf "tree: 20,000 files, %d MB; cores %s; load %s\n", $1, "'"$CORES"'", "'"$(cut -d' ' -f1-3 /proc/loadavg)"'" }'
cat tree/*/* > /dev/null   # page cache warm for everyone
if [ -n "${TAR_BENCH_LOAD:-}" ]; then
    command -v stress > /dev/null || { echo "TAR_BENCH_LOAD needs stress (apt install stress)" >&2; exit 1; }
    # shellcheck disable=SC2086
    stress $TAR_BENCH_LOAD > /dev/null 2>&1 &
    STRESS=$!
    sleep 2
    echo "under load: stress $TAR_BENCH_LOAD on all cores (load now $(cut -d' ' -f1 /proc/loadavg))"
fi
pin() { taskset -c "$CORES" "$@"; }
: > "$WORK/vx"; : > "$WORK/bx"; : > "$WORK/gt"; : > "$WORK/bt"
for _ in $(seq "$RUNS"); do
    if [ "$BASE" != - ]; then rm -f "$WORK/b.tar"; timed "$WORK/bx" taskset -c "$CORES" "$BASE" add "$WORK/b.tar" tree; fi
    rm -f "$WORK/v.tar"; timed "$WORK/vx" taskset -c "$CORES" "$ARC" add "$WORK/v.tar" tree
    rm -f "$WORK/g.tar"; timed "$WORK/gt" taskset -c "$CORES" tar -cf "$WORK/g.tar" tree
    rm -f "$WORK/s.tar"; timed "$WORK/bt" taskset -c "$CORES" bsdtar -cf "$WORK/s.tar" tree
done
stop_load || true
# The archive is right: both peers read it, and what GNU tar extracts equals the tree.
[ "$(tar -tf "$WORK/v.tar" | grep -vc '/$')" = 20000 ] || { echo "GNU tar does not list 20,000 files" >&2; exit 1; }
[ "$(bsdtar -tf "$WORK/v.tar" | grep -vc '/$')" = 20000 ] || { echo "bsdtar does not list 20,000 files" >&2; exit 1; }
mkdir "$WORK/x" && tar -xf "$WORK/v.tar" -C "$WORK/x" && diff -r -q "$WORK/x/tree" tree >/dev/null ||
    { echo "the extracted tree differs" >&2; exit 1; }
v=$(median "$WORK/vx" 1); g=$(median "$WORK/gt" 1); s=$(median "$WORK/bt" 1)
vm=$(median "$WORK/vx" 2)
printf 'create   vexlo %7s ms  GNU tar %7s ms  bsdtar %7s ms   ratio %s (GNU tar) %s (bsdtar)\n' \
    "$(ms "$v")" "$(ms "$g")" "$(ms "$s")" "$(ratio "$v" "$g")" "$(ratio "$v" "$s")"
if [ "$BASE" != - ]; then
    b=$(median "$WORK/bx" 1)
    printf 'base     vexlo %7s ms                                          ratio %s (GNU tar) %s (bsdtar)  peak %s MB\n' \
        "$(ms "$b")" "$(ratio "$b" "$g")" "$(ratio "$b" "$s")" "$(mb "$(median "$WORK/bx" 2)")"
fi
printf 'peak RSS vexlo %s MB  GNU tar %s MB  bsdtar %s MB\n' "$(mb "$vm")" "$(mb "$(median "$WORK/gt" 2)")" \
    "$(mb "$(median "$WORK/bt" 2)")"
