#!/usr/bin/env bash
# Every engine decoder against its command-line peer, one core each, on the same data in one run:
#   -lh5- and -lh7- (made by lha)  : vexlo-arc extract  vs  lhasa x
#   compress (.Z)                  : vexlo-arc extract  vs  uncompress -c
#   gzip                           : vexlo-arc extract  vs  gzip -dc
#   bzip2                          : vexlo-arc extract  vs  bzip2 -dc
#   CAB MSZIP (made by gcab -z)    : vexlo-arc extract  vs  cabextract
#   ARJ methods 1 and 4            : vexlo-arc extract  vs  arj e
# Both sides write the decoded file into an empty folder on the same file system. Each figure is
# the median of RUNS (default 5) alternating runs (ours, peer, ours, peer, ...); the ratio is our
# median time / the peer's median time (lower is better; <= 1.00 means we are at least as fast).
# Peak resident sizes (the largest of the runs, /usr/bin/time %M) are printed beside each other,
# and, for a loaded machine, the ratio of the median CPU times (user + system) as well.
# The data is one file of MIB (default 128) MiB: text from /usr/include and /usr/share, and
# binaries from /usr/lib, interleaved in 1 MiB pieces, the same on every run on one machine.
# Usage: [DECODERS_DATA=folder] bench/decoders.sh [build-folder] [MiB] [runs] [only-these-labels...]
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
MIB=${2:-128}
RUNS=${3:-5}
shift $(( $# < 3 ? $# : 3 )) || true
ONLY=("$@")
ARC=$(realpath "$BUILD/vexlo-arc")
# DECODERS_DATA=folder keeps the data (and reuses it on the next run) instead of a temporary folder.
if [ -n "${DECODERS_DATA:-}" ]; then
    WORK=$DECODERS_DATA; mkdir -p "$WORK"
else
    WORK=$(mktemp -d); trap 'rm -rf "$WORK"' EXIT
fi
cd "$WORK"
if [ ! -f m4.arj ]; then
mkdir -p src
python3 "$BENCH_DIR/mixed_data.py" "$MIB" src/data.bin
(cd src && lha ao5 ../lh5.lzh data.bin && lha ao7 ../lh7.lzh data.bin) >/dev/null 2>&1
compress -c src/data.bin > data.bin.Z
gzip -6 -c src/data.bin > data.bin.gz
bzip2 -9 -c src/data.bin > data.bin.bz2
(cd src && gcab -c -z ../mszip.cab data.bin) >/dev/null
(cd src && arj a -y -m1 ../m1.arj data.bin && arj a -y -m4 ../m4.arj data.bin) >/dev/null
fi
printf 'data: %s bytes; lh5 %s, lh7 %s, Z %s, gz %s, bz2 %s, cab %s, arj-m1 %s, arj-m4 %s\n' \
    "$(stat -c %s src/data.bin)" "$(stat -c %s lh5.lzh)" "$(stat -c %s lh7.lzh)" "$(stat -c %s data.bin.Z)" \
    "$(stat -c %s data.bin.gz)" "$(stat -c %s data.bin.bz2)" "$(stat -c %s mszip.cab)" \
    "$(stat -c %s m1.arj)" "$(stat -c %s m4.arj)"

# One timed run: prints "seconds peak-KiB cpu-seconds". The output folder is emptied before, untimed.
run1() {
    rm -rf out && mkdir out
    /usr/bin/time -f '%e %M %U %S' -o tm "$@" >/dev/null 2>&1 </dev/null || { echo "failed: $*" >&2; exit 1; }
    awk '{ print $1, $2, $3 + $4 }' tm
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
maxof() { sort -g | tail -1; }
check() {   # the decoded file must equal the source
    cmp -s out/data.bin src/data.bin || { echo "wrong output: $1" >&2; exit 1; }
}
printf '%-12s %-11s %8s %8s %6s %12s %10s\n' "decoder" "peer" "ours s" "peer s" "ratio" "RSS MB o/p" "CPU ratio"
pair() {   # label peer-name ours-command -- peer-command
    local label=$1 peer=$2; shift 2
    if [ ${#ONLY[@]} -gt 0 ] && [[ ! " ${ONLY[*]} " == *" $label "* ]]; then return; fi
    local ours=() theirs=()
    while [ "$1" != "--" ]; do ours+=("$1"); shift; done
    shift
    theirs=("$@")
    : > t_o; : > t_p
    for _ in $(seq "$RUNS"); do
        run1 "${ours[@]}" >> t_o; check "$label ours"
        run1 "${theirs[@]}" >> t_p; check "$label $peer"
    done
    local to tp mo mp co cp
    to=$(cut -d' ' -f1 t_o | median); tp=$(cut -d' ' -f1 t_p | median)
    mo=$(cut -d' ' -f2 t_o | maxof); mp=$(cut -d' ' -f2 t_p | maxof)
    co=$(cut -d' ' -f3 t_o | median); cp=$(cut -d' ' -f3 t_p | median)
    printf '%-12s %-11s %8.2f %8.2f %6.2f %6d/%-5d %10.2f\n' "$label" "$peer" "$to" "$tp" \
        "$(awk "BEGIN { print $to / $tp }")" "$((mo / 1024))" "$((mp / 1024))" \
        "$(awk "BEGIN { print ($cp > 0) ? $co / $cp : 0 }")"
}
pair lh5 lhasa "$ARC" extract lh5.lzh out -- sh -c 'cd out && lhasa xfq ../lh5.lzh'
pair lh7 lhasa "$ARC" extract lh7.lzh out -- sh -c 'cd out && lhasa xfq ../lh7.lzh'
pair compress uncompress "$ARC" extract data.bin.Z out -- sh -c 'uncompress -c data.bin.Z > out/data.bin'
pair gzip "gzip -d" "$ARC" extract data.bin.gz out -- sh -c 'gzip -dc data.bin.gz > out/data.bin'
pair bzip2 "bzip2 -d" "$ARC" extract data.bin.bz2 out -- sh -c 'bzip2 -dc data.bin.bz2 > out/data.bin'
pair cab-mszip cabextract "$ARC" extract mszip.cab out -- cabextract -q -d out mszip.cab
pair arj-m1 arj "$ARC" extract m1.arj out -- arj e -y -i m1.arj out/
pair arj-m4 arj "$ARC" extract m4.arj out -- arj e -y -i m4.arj out/
