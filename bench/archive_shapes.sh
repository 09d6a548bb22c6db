#!/bin/bash
# Hostile archive shapes (issue 93): peak resident size and time per input byte of `vexlo-arc
# extract` against bsdtar -xf and unzip (ZIP rows) on the same files, one after the other in each
# round (base build, this build, peers), RUNS rounds (default 3), medians. Shapes from
# tests/archive/shapes/make_shapes.py at SCALE (default 1). The shapes of many small compressed
# streams (bz2-streams, gz-streams, tbz-streams) and of one stream of zeros (bz2-zeros, gz-zeros,
# tbz-zeros, zip-zeros; 300 MiB at scale 1) run against the system's decoder (bzip2 -d, gzip -d;
# bsdtar for the tar) instead, as does incompressible data in bzip2 (bz2-random, 30 MB). The
# last two columns are ratios to that peer (bsdtar for the other shapes): time and peak memory.
# usage: bench/archive_shapes.sh [build] [base-build|-]
set -u
BUILD=${1:-$(dirname "$0")/../build}
BASE=${2:--}
RUNS=${RUNS:-3}
SCALE=${SCALE:-1}
SHAPES=${SHAPES:-"zip-deep tar-gnu-deep tar-pax-deep lha-deep zip-deep-folders zip-many tgz-many lha-many bz2-streams gz-streams tbz-streams bz2-zeros gz-zeros tbz-zeros zip-zeros bz2-random"}
PY=/usr/bin/python3; [ -x "$PY" ] || PY=python3
WORK=$(mktemp -d /var/tmp/vexlo-archive-shapes.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
GEN=$(dirname "$0")/../tests/archive/shapes/make_shapes.py

# One run: "seconds peak_kB exit" of the command, into a fresh folder.
measure() {
    local out=$1; shift
    rm -rf "$out"; mkdir -p "$out"
    local t0 t1 rc
    t0=$(date +%s.%N)
    /usr/bin/time -f %M -o "$WORK/mem" "$@" >/dev/null 2>"$WORK/err"; rc=$?
    t1=$(date +%s.%N)
    echo "$(echo "$t1 - $t0" | bc) $(tail -1 "$WORK/mem") $rc"
    rm -rf "$out"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

printf "%-18s %9s  %-10s %8s %10s %9s %9s %6s %7s %7s\n" shape bytes tool "s" "us/KB" "peak MB" "B/B" exit "x time" "x mem"
for s in $SHAPES; do
    case $s in
    bz2-streams|bz2-zeros|bz2-random) a="$WORK/$s.bz2";;
    gz-streams|gz-zeros) a="$WORK/$s.gz";;
    tbz-streams|tbz-zeros) a="$WORK/$s.tar.bz2";;
    *) a="$WORK/$s.arc";;
    esac
    "$PY" "$GEN" "$s" "$a" "$WORK/$s.txt" "$SCALE" || continue
    size=$(stat -c %s "$a")
    declare -A T M R
    tools="vexlo bsdtar"
    [ "$BASE" != - ] && tools="base $tools"
    case $s in
    zip-*) tools="$tools unzip";;
    bz2-*) tools="${tools% bsdtar} bzip2";;
    gz-*) tools="${tools% bsdtar} gzip";;
    esac
    # The peer the ratios are taken against: the system's own decoder of the shape.
    case $s in
    bz2-*) ref=bzip2;;
    gz-*) ref=gzip;;
    *) ref=bsdtar;;
    esac
    for tool in $tools; do T[$tool]=""; M[$tool]=""; done
    for ((i = 0; i < RUNS; i++)); do
        for tool in $tools; do
            case $tool in
            base) r=$(measure "$WORK/o" "$BASE/vexlo-arc" extract "$a" "$WORK/o");;
            vexlo) r=$(measure "$WORK/o" "$BUILD/vexlo-arc" extract "$a" "$WORK/o");;
            bsdtar) r=$(measure "$WORK/o" bsdtar -xf "$a" -C "$WORK/o");;
            unzip) r=$(measure "$WORK/o" unzip -qo "$a" -d "$WORK/o");;
            bzip2) r=$(measure "$WORK/o" sh -c 'bzip2 -dc "$1" > "$2/out"' - "$a" "$WORK/o");;
            gzip) r=$(measure "$WORK/o" sh -c 'gzip -dc "$1" > "$2/out"' - "$a" "$WORK/o");;
            esac
            T[$tool]+="${r%% *} "; M[$tool]+="$(echo "$r" | cut -d' ' -f2) "; R[$tool]=${r##* }
        done
    done
    rt=$(echo ${T[$ref]} | tr ' ' '\n' | median); rm_=$(echo ${M[$ref]} | tr ' ' '\n' | median)
    for tool in $tools; do
        t=$(echo ${T[$tool]} | tr ' ' '\n' | median); m=$(echo ${M[$tool]} | tr ' ' '\n' | median)
        printf "%-18s %9d  %-10s %8.2f %10.1f %9.1f %9.1f %6s %7.2f %7.2f\n" "$s" "$size" "$tool" "$t" \
            "$(echo "$t * 1000000 / ($size / 1024 + 1)" | bc -l)" "$(echo "$m / 1024" | bc -l)" \
            "$(echo "$m * 1024 / $size" | bc -l)" "${R[$tool]}" \
            "$(echo "$t / ($rt + 0.001)" | bc -l)" "$(echo "$m / ($rm_ + 1)" | bc -l)"
    done
    unset T M R
done
