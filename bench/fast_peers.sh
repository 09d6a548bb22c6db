#!/usr/bin/env bash
# Deflate and bzip2 decoding against the fastest tools there are, on the same data in one run:
#   gzip (one member, gzip -6)        : vexlo-arc extract  vs  igzip -d, libdeflate-gunzip, pigz -d, gzip -d
#   gzip, four members                : vexlo-arc extract  vs  igzip -d
#   .tgz (the data in one tar)        : vexlo-arc extract  vs  igzip -dc | tar -x, bsdtar -x
#   ZIP method 8 (zip -6, one entry)  : vexlo-arc extract  vs  igzip -d of the same deflate stream (gzip -6)
#                                                              and unzip
#   bzip2 (bzip2 -9)                  : vexlo-arc extract  vs  lbzip2 -d (4 threads), bzip2 -d
# Every command runs pinned to the same cores (taskset -c CORES, default 0-3; the figures say how
# many). Each figure is the median of RUNS (default 5) runs alternating between Vexlo and the peer
# (a base build too when given: base, ours, peer, base, ours, peer, ...), every output compared
# with the data; ratio = Vexlo time / peer time (lower is better). Peak resident sizes (the largest
# of the runs) are printed beside the peer's. A peer that is not installed is left out.
# Usage: [FAST_PEERS_DATA=folder] [FAST_PEERS_ONLY="job ..."] bench/fast_peers.sh [build] [base-build|-]
#        [MiB] [runs] [cores]
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
BASE=${2:--}
MIB=${3:-256}
RUNS=${4:-5}
CORES=${5:-0-3}
ARC=$(realpath "$BUILD/vexlo-arc")
BARC=""
if [ "$BASE" != "-" ]; then BARC=$(realpath "$BASE/vexlo-arc"); fi
if [ -n "${FAST_PEERS_DATA:-}" ]; then
    WORK=$FAST_PEERS_DATA; mkdir -p "$WORK"
else
    WORK=$(mktemp -d); trap 'rm -rf "$WORK"' EXIT
fi
cd "$WORK"
NCORES=$(taskset -c "$CORES" nproc)
PIN=(taskset -c "$CORES")
if [ ! -f data.bin.bz2 ]; then
python3 "$BENCH_DIR/mixed_data.py" "$MIB" data.bin
gzip -6 -c data.bin > data.bin.gz
split -n 4 -d data.bin part.
: > multi.bin.gz
for p in part.0*; do gzip -6 -n -c "$p" >> multi.bin.gz; done
cat part.0* > multi.bin && rm -f part.0*
mkdir -p t && cp data.bin t/ && tar -czf data.tgz t && rm -rf t
zip -q -6 data.zip data.bin
bzip2 -9 -c data.bin > data.bin.bz2
fi
printf 'data: %s bytes; gz %s, zip %s, bz2 %s; %s cores (taskset -c %s), %s runs each\n' \
    "$(stat -c %s data.bin)" "$(stat -c %s data.bin.gz)" "$(stat -c %s data.zip)" "$(stat -c %s data.bin.bz2)" \
    "$NCORES" "$CORES" "$RUNS"

run1() {   # one timed run in an emptied out/: "seconds peak-KiB"
    rm -rf out && mkdir out
    /usr/bin/time -f '%e %M' -o tm "${PIN[@]}" "$@" >/dev/null 2>&1 </dev/null || { echo "failed: $*" >&2; exit 1; }
    cat tm
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
maxof() { sort -g | tail -1; }
check() {   # the decoded file must be the data
    cmp -s "out/$1" "$2" || { echo "wrong output: $3" >&2; exit 1; }
}
printf '%-14s %-18s %8s %8s %8s %6s %6s %14s\n' "job" "peer" "base s" "ours s" "peer s" "before" "ratio" "RSS MB o/p"
# pair LABEL PEER OUTFILE EXPECT OURS-ARGS... -- PEER-COMMAND...
pair() {
    local label=$1 peer=$2 outfile=$3 expect=$4; shift 4
    if [ -n "${FAST_PEERS_ONLY:-}" ] && [[ ! " $FAST_PEERS_ONLY " == *" $label "* ]]; then return; fi
    local ours=() theirs=()
    while [ "$1" != "--" ]; do ours+=("$1"); shift; done
    shift
    theirs=("$@")
    : > t_b; : > t_o; : > t_p
    for _ in $(seq "$RUNS"); do
        if [ -n "$BARC" ]; then run1 "$BARC" "${ours[@]}" >> t_b; check "$outfile" "$expect" "$label base"; fi
        run1 "$ARC" "${ours[@]}" >> t_o; check "$outfile" "$expect" "$label ours"
        run1 "${theirs[@]}" >> t_p; check "$outfile" "$expect" "$label $peer"
    done
    local tb=0 to tp mo mp before="-"
    to=$(cut -d' ' -f1 t_o | median); tp=$(cut -d' ' -f1 t_p | median)
    mo=$(cut -d' ' -f2 t_o | maxof); mp=$(cut -d' ' -f2 t_p | maxof)
    if [ -n "$BARC" ]; then
        tb=$(cut -d' ' -f1 t_b | median)
        before=$(awk "BEGIN { printf \"%.2f\", $tb / $tp }")
    fi
    printf '%-14s %-18s %8.2f %8.2f %8.2f %6s %6.2f %7d/%-6d\n' "$label" "$peer" "$tb" "$to" "$tp" "$before" \
        "$(awk "BEGIN { print $to / $tp }")" "$((mo / 1024))" "$((mp / 1024))"
}
have() { command -v "$1" >/dev/null; }
if have igzip; then
    pair gzip igzip data.bin data.bin extract data.bin.gz out -- sh -c 'igzip -dc data.bin.gz > out/data.bin'
fi
if have libdeflate-gunzip; then
    pair gzip libdeflate-gunzip data.bin data.bin extract data.bin.gz out -- sh -c 'libdeflate-gunzip -c data.bin.gz > out/data.bin'
fi
if have pigz; then
    pair gzip "pigz -d" data.bin data.bin extract data.bin.gz out -- sh -c 'pigz -dc data.bin.gz > out/data.bin'
fi
pair gzip "gzip -d" data.bin data.bin extract data.bin.gz out -- sh -c 'gzip -dc data.bin.gz > out/data.bin'
if have igzip; then
    pair gzip-4-members igzip multi.bin multi.bin extract multi.bin.gz out -- sh -c 'igzip -dc multi.bin.gz > out/multi.bin'
    pair tgz "igzip | tar -x" t/data.bin data.bin extract data.tgz out -- sh -c 'igzip -dc data.tgz | tar -xf - -C out'
fi
pair tgz "bsdtar -x" t/data.bin data.bin extract data.tgz out -- bsdtar -xf data.tgz -C out
if have igzip; then
    pair zip-deflate "igzip (same stream)" data.bin data.bin extract data.zip out -- sh -c 'igzip -dc data.bin.gz > out/data.bin'
fi
pair zip-deflate unzip data.bin data.bin extract data.zip out -- unzip -q data.zip -d out
if have lbzip2; then
    pair bzip2 "lbzip2 -d -n$NCORES" data.bin data.bin extract data.bin.bz2 out -- sh -c "lbzip2 -n$NCORES -dc data.bin.bz2 > out/data.bin"
fi
pair bzip2 "bzip2 -d" data.bin data.bin extract data.bin.bz2 out -- sh -c 'bzip2 -dc data.bin.bz2 > out/data.bin'
