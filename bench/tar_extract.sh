#!/usr/bin/env bash
# TAR extraction of 20,000 files (the tree of bench/tar_create.sh, about 118 MB, plus a folder of
# symbolic links, hard links and unusual modes), and of four files of 64 MiB, by `vexlo-arc
# extract` against GNU tar -xf and bsdtar -xf, on CORES pinned cores (taskset), page cache warm,
# into an emptied folder each time.
# Each round runs (base build), this build, GNU tar, bsdtar; RUNS rounds (default 5), medians,
# ratio = our time / the peer's (lower is better), peak resident sizes beside the peers'. The
# result is checked against GNU tar's (see `check` below for what is compared).
# Usage: bench/tar_extract.sh [build] [base-build|-] [runs] [cores]
# The archives are made once and kept in $TAR_BENCH_DIR (default /var/tmp/vexlo-tar-extract); the
# runs extract beside it. On a virtual disk that throttles writes, the rounds after a few hundred MB
# written slow every tool down by a third; an ext4 on a RAM-backed loop device keeps that out:
#   truncate -s 3G /dev/shm/ext4.img && mkfs.ext4 -q /dev/shm/ext4.img && mount -o loop /dev/shm/ext4.img /mnt/rx
#   TAR_BENCH_DIR=/mnt/rx/vexlo-tar-extract bench/tar_extract.sh ...
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
BASE=${2:--}
RUNS=${3:-5}
CORES=${4:-0-3}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/alternate.sh"
ARC=$(realpath "$BUILD/vexlo-arc")
[ "$BASE" = - ] || BASE=$(realpath "$BASE/vexlo-arc")
DATA=${TAR_BENCH_DIR:-/var/tmp/vexlo-tar-extract}
if [ ! -f "$DATA/.done" ]; then
    rm -rf "$DATA" && mkdir -p "$DATA"
    (cd "$DATA" && python3 "$HERE/tar_tree.py" --links && tar -cf tree.tar tree)
    touch "$DATA/.done"
fi
if [ ! -f "$DATA/big.tar" ]; then
    (cd "$DATA" && mkdir big && for i in 1 2 3 4; do head -c 67108864 /dev/urandom > big/f$i; done &&
        tar -cf big.tar.part big && rm -rf big && mv big.tar.part big.tar)
fi
WORK=$(mktemp -d -p "$(dirname "$DATA")")
trap 'rm -rf "$WORK"' EXIT
cd "$DATA"
echo "archives: tree.tar $(du -m --apparent-size tree.tar | cut -f1) MB, $(tar -tf tree.tar | grep -vc '/$') entries;" \
    "big.tar $(du -m --apparent-size big.tar | cut -f1) MB, 4 files; cores $CORES; load $(cut -d' ' -f1-3 /proc/loadavg)"
# Each run starts in an emptied folder with nothing of the run before still to be written back or
# discarded (sync and a pause): otherwise that work falls into whichever run comes next.
fresh() { rm -rf "$WORK/out" && mkdir "$WORK/out" && sync && sleep 1; }
rounds() {   # rounds ARCHIVE: the timed runs into $WORK/ARCHIVE.{bx,vx,gt,bt}
    local a=$1 o="$WORK/$1"
    cat "$a" > /dev/null   # page cache warm for everyone
    : > "$o.vx"; : > "$o.bx"; : > "$o.gt"; : > "$o.bt"
    for _ in $(seq "$RUNS"); do
        if [ "$BASE" != - ]; then fresh; timed "$o.bx" taskset -c "$CORES" "$BASE" extract "$a" "$WORK/out"; fi
        fresh; timed "$o.vx" taskset -c "$CORES" "$ARC" extract "$a" "$WORK/out"
        fresh; timed "$o.gt" taskset -c "$CORES" tar -xf "$a" -C "$WORK/out"
        fresh; timed "$o.bt" taskset -c "$CORES" bsdtar -xf "$a" -C "$WORK/out"
    done
}
rounds tree.tar
rounds big.tar
# Ours against GNU tar's: names, kinds, modes, modification times, link counts and contents of
# files and hard links, the folders' names and modes. Two differences are the reader's own and are
# left out: a symbolic link is written as a plain file holding the link's text, and folders keep
# the time they were made.
state() {
    (cd "$1" && find tree \( -type d -printf '%p %y %m\n' \) -o \( ! -type d -printf '%p %y %m %T@ %n\n' \) | sort)
}
fresh; tar -xf tree.tar -C "$WORK/out"; mv "$WORK/out" "$WORK/gnutree"
(cd "$WORK/gnutree" && find tree -type l | sort) > "$WORK/symlinks"
state "$WORK/gnutree" | grep -v -F -f <(sed 's/$/ /' "$WORK/symlinks") > "$WORK/gnu"
check() {   # check LABEL ARC
    fresh; "$2" extract tree.tar "$WORK/out" > /dev/null
    state "$WORK/out" | grep -v -F -f <(sed 's/$/ /' "$WORK/symlinks") > "$WORK/ours"
    if ! cmp -s "$WORK/ours" "$WORK/gnu"; then
        echo "$1: the extracted tree differs from GNU tar's:" >&2
        diff "$WORK/ours" "$WORK/gnu" | head -5 >&2 || true
        exit 1
    fi
    diff -r -q --no-dereference "$WORK/out/tree" "$WORK/gnutree/tree" 2>/dev/null | grep -v -F -f "$WORK/symlinks" | grep -q . &&
        { echo "$1: the extracted contents differ from GNU tar's" >&2; exit 1; }
    while read -r l; do
        [ "$(cat "$WORK/out/$l")" = "$(readlink "$WORK/gnutree/$l")" ] || { echo "$1: $l does not hold its link text" >&2; exit 1; }
    done < "$WORK/symlinks"
}
check "this build" "$ARC"
[ "$BASE" = - ] || check "base build" "$BASE"
fresh; tar -xf big.tar -C "$WORK/out"; rm -rf "$WORK/gnubig"; mv "$WORK/out" "$WORK/gnubig"
for a in "$ARC" $([ "$BASE" = - ] || echo "$BASE"); do
    fresh; "$a" extract big.tar "$WORK/out" > /dev/null
    diff -r -q "$WORK/out" "$WORK/gnubig" > /dev/null || { echo "$a: big.tar's files differ from GNU tar's" >&2; exit 1; }
done
report() {   # report LABEL ARCHIVE
    local o="$WORK/$2" v g s b
    v=$(median "$o.vx" 1); g=$(median "$o.gt" 1); s=$(median "$o.bt" 1)
    printf '%-8s vexlo %7s ms  GNU tar %7s ms  bsdtar %7s ms   ratio %s (GNU tar) %s (bsdtar)\n' "$1" \
        "$(ms "$v")" "$(ms "$g")" "$(ms "$s")" "$(ratio "$v" "$g")" "$(ratio "$v" "$s")"
    if [ "$BASE" != - ]; then
        b=$(median "$o.bx" 1)
        printf '  base   vexlo %7s ms                                          ratio %s (GNU tar) %s (bsdtar)  peak %s MB\n' \
            "$(ms "$b")" "$(ratio "$b" "$g")" "$(ratio "$b" "$s")" "$(mb "$(median "$o.bx" 2)")"
    fi
    printf '  peak RSS vexlo %s MB  GNU tar %s MB  bsdtar %s MB\n' "$(mb "$(median "$o.vx" 2)")" \
        "$(mb "$(median "$o.gt" 2)")" "$(mb "$(median "$o.bt" 2)")"
}
report "20,000" tree.tar
report "4 large" big.tar
