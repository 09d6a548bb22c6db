#!/bin/bash
# vexlo-arc under address-space limits: each shape read by every command, and four large texts
# packed into a new and an existing archive, each under a sweep of `prlimit --as` limits from one
# too small to start to one that is enough. Every run must end whole (as the run without a limit)
# or with exit 1 and "Out of memory": never a signal, never another failure, never a work file or
# a changed archive left. One line per row with the count of each outcome over the sweep:
#   whole  exit 0 and the same result as the run without a limit
#   oom    exit 1 with "Out of memory"
#   sig    ended by a signal
#   other  any other end (another exit, exit 0 not whole, exit 1 without "Out of memory")
#   left   a work file left, an archive changed or made by a failed run, a compressed tar
#          written whole as one file
# and the limits (MB) of the rows that were not whole or oom, with what they were.
# usage: bench/memory_limits.sh [build]   (LIMITS="16 32 ..." ROWS="zip-extract ..." to narrow)
set -u
BUILD=${1:-$(dirname "$0")/../build}
ARC=$(realpath "$BUILD/vexlo-arc")
LIMITS=${LIMITS:-"16 32 48 64 80 100 160 230 330 512"}
ROWS=${ROWS:-"zip-extract zip-test zip-list zip-add tar-extract tar-test tar-list tar-add bz2-extract bz2-test bz2-list tbzzeros-extract tbzzeros-test tbzzeros-list pack-new-zip pack-existing-zip pack-new-tgz pack-existing-tgz pack-new-tbz pack-existing-tbz"}
PY=/usr/bin/python3; [ -x "$PY" ] || PY=python3
GEN=$(dirname "$0")/../tests/archive/shapes/make_shapes.py
WORK=${WORK:-$(mktemp -d /var/tmp/vexlo-memory-limits.XXXXXX)}
KEEP=${KEEP:-}
[ -z "$KEEP" ] && trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/in"
export VEXLO_NAMED_WORK_FILES=1

# The inputs, made once: 30,000 small deflated entries, 100,000 empty files, 100,000 one-byte
# bzip2 streams, 300 MiB of zeros as a tar inside bzip2, four texts of 27 MB.
make_inputs() {
    local in=$WORK/in
    [ -f "$in/small.zip" ] || "$PY" "$GEN" zip-small-deflated "$in/small.zip" "$in/m1" 1
    [ -f "$in/empty.tar" ] || "$PY" "$GEN" tar-empty "$in/empty.tar" "$in/m2" 2.5
    [ -f "$in/streams.bz2" ] || "$PY" "$GEN" bz2-streams "$in/streams.bz2" "$in/m3" 1
    [ -f "$in/zeros.tar.bz2" ] || "$PY" "$GEN" tbz-zeros "$in/zeros.tar.bz2" "$in/m4" 1
    if [ ! -f "$in/texts/t3.txt" ]; then
        mkdir -p "$in/texts"
        "$PY" - "$in/texts" <<'EOF'
import random, sys
words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda".split()
rnd = random.Random(100)
for k in range(4):
    lines = []
    size = 0
    while size < 27_000_000:
        line = " ".join(rnd.choice(words) for _ in range(12)) + " %d\n" % len(lines)
        lines.append(line)
        size += len(line)
    open("%s/t%d.txt" % (sys.argv[1], k), "w").write("".join(lines)[:27_000_000])
EOF
    fi
    echo first > "$in/first.txt"
}

# Work files of the program's forms below $1 (named, since VEXLO_NAMED_WORK_FILES is set).
work_files() {
    find "$1" \( -name '.vexlo-*.part' -o -name '.*.????????.tmp' -o -name '.vexlo-part-*' \) 2>/dev/null | head -3
}

# The result of a run a row compares: the tree extracted, or the output of test/list, or the
# packed archive's test and list.
result_of() {
    local row=$1 out=$2 stdout=$3
    case $row in
    *-extract) (cd "$out" && find . -type f -printf '%p %s\n' -o -printf '%y %p\n' | LC_ALL=C sort | md5sum);;
    *-test|*-list) md5sum < "$stdout";;
    *-add|pack-*)
        local a=$4
        { "$ARC" test "$a" 2>&1 | grep -o '[0-9]* passed, [0-9]* failed'; "$ARC" list "$a" 2>/dev/null | cut -f1,2 | LC_ALL=C sort; } | md5sum;;
    esac
}

# Sets IN (the input archive), CMD and, for packing, the archive's name and whether it exists.
row_setup() {
    local row=$1
    case $row in
    zip-*) IN=$WORK/in/small.zip;;
    tar-*) IN=$WORK/in/empty.tar;;
    bz2-*) IN=$WORK/in/streams.bz2;;
    tbzzeros-*) IN=$WORK/in/zeros.tar.bz2;;
    pack-*-zip) IN=pk.zip;;
    pack-*-tgz) IN=pk.tar.gz;;
    pack-*-tbz) IN=pk.tar.bz2;;
    esac
    CMD=${row##*-}
    case $row in pack-*) CMD=add;; esac
}

# One run of a row at limit $2 MB (0: none). Prints "outcome" and leaves the result in $WORK/r.
run_row() {
    local row=$1 mb=$2 d=$WORK/run
    rm -rf "$d"; mkdir -p "$d"
    row_setup "$row"
    local pre=()
    [ "$mb" != 0 ] && pre=(prlimit --as=$((mb << 20)) --)
    local rc archive="" before=""
    case $row in
    *-extract)
        "${pre[@]}" "$ARC" extract "$IN" "$d/out" > "$d/stdout" 2> "$d/stderr"; rc=$?;;
    *-test|*-list)
        "${pre[@]}" "$ARC" "$CMD" "$IN" > "$d/stdout" 2> "$d/stderr"; rc=$?;;
    zip-add|tar-add)
        archive=$d/$(basename "$IN"); cp "$IN" "$archive"; before=$(md5sum < "$archive")
        (cd "$WORK/in" && "${pre[@]}" "$ARC" add "$archive" first.txt > "$d/stdout" 2> "$d/stderr"); rc=$?;;
    pack-*)
        archive=$d/$IN
        case $row in pack-existing-*) (cd "$WORK/in" && "$ARC" add "$archive" first.txt > /dev/null 2>&1); before=$(md5sum < "$archive");; esac
        (cd "$WORK/in/texts" && "${pre[@]}" "$ARC" add "$archive" t0.txt t1.txt t2.txt t3.txt > "$d/stdout" 2> "$d/stderr"); rc=$?;;
    esac
    local left
    left=$(work_files "$d")
    local outcome
    if [ $rc -eq 0 ]; then
        result_of "$row" "$d/out" "$d/stdout" "$archive" > "$WORK/r"
        if [ "$mb" = 0 ] || cmp -s "$WORK/r" "$WORK/want-$row"; then outcome=whole; else outcome=other; fi
    elif [ $rc -gt 128 ]; then
        outcome=sig$((rc - 128))
    elif [ $rc -eq 1 ] && grep -q "Out of memory" "$d/stderr"; then
        outcome=oom
        # A failed run leaves the archive as it was; a compressed tar is never written as one file.
        case $row in
        tbzzeros-extract) [ -e "$d/out/zeros.tar" ] && left="$left zeros.tar";;
        zip-add|tar-add|pack-existing-*) [ "$(md5sum < "$archive")" != "$before" ] && left="$left changed";;
        pack-new-*) [ -e "$archive" ] && left="$left archive";;
        esac
    else
        outcome="other(rc=$rc)"
    fi
    [ -n "$left" ] && outcome="$outcome+left"
    echo "$outcome"
    [ "$mb" = 0 ] && cp "$WORK/r" "$WORK/want-$row" 2>/dev/null
    [ -n "${SHOW:-}" ] && [ "$outcome" != whole ] && [ "$outcome" != oom ] && { echo "  $row $mb: $(tail -c 300 "$d/stderr" | tr '\n' '|') [$left]" >&2; }
    rm -rf "$d"
}

make_inputs
printf "%-20s %5s %5s %5s %5s %5s  %s\n" row whole oom sig other left "limits (MB) not whole or oom"
for row in $ROWS; do
    ref=$(run_row "$row" 0)
    if [ "$ref" != whole ]; then echo "$row: the run without a limit ended $ref"; continue; fi
    declare -A n=([whole]=0 [oom]=0 [sig]=0 [other]=0 [left]=0)
    bad=""
    for mb in $LIMITS; do
        o=$(run_row "$row" "$mb")
        case $o in *+left) n[left]=$((n[left] + 1));; esac
        case ${o%+left} in
        whole) n[whole]=$((n[whole] + 1));;
        oom) n[oom]=$((n[oom] + 1));;
        sig*) n[sig]=$((n[sig] + 1));;
        *) n[other]=$((n[other] + 1));;
        esac
        [ "$o" != whole ] && [ "$o" != oom ] && bad="$bad $mb:$o"
    done
    printf "%-20s %5d %5d %5d %5d %5d  %s\n" "$row" "${n[whole]}" "${n[oom]}" "${n[sig]}" "${n[other]}" "${n[left]}" "$bad"
done
