#!/usr/bin/env bash
# Extraction speed of the ZIP reader against bsdtar, unzip and 7zz on the same archives, in one run:
# a 256 MiB deflated entry and a 256 MiB Deflate64 entry, decoded to /dev/null (vexlo-arc test,
# the peers' pipe modes) and to files. Prints the best of three runs and the ratio
# vexlo / peer (below 1: Vexlo is faster).
# Usage: bench/zip_extract.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
SIZE_MIB=${2:-256}
ARC="$(realpath "$BUILD")/vexlo-arc"
[ -x "$ARC" ] || { echo "no $ARC: build first" >&2; exit 1; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# Text-like data with repeats near and far (about 3:1 with deflate).
python3 - "$SIZE_MIB" <<'PY'
import random, sys
random.seed(5)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))) for _ in range(4000)]
size = int(sys.argv[1]) << 20
chunk = b" ".join(random.choice(words) for _ in range(200000)) + b"\n"
with open("data.bin", "wb") as f:
    done = 0
    while done < size:
        block = bytearray(chunk)
        for _ in range(2000):
            block[random.randrange(len(block))] = random.randrange(256)
        n = min(len(block), size - done)
        f.write(block[:n]); done += n
PY
zip -q -6 deflate.zip data.bin
7zz a -bd -tzip -mm=Deflate64 -mx=5 deflate64.zip data.bin >/dev/null
ls -l deflate.zip deflate64.zip | awk '{print "archive", $NF, $5, "bytes"}'

best() {   # best wall time of 3 runs of "$@", in seconds; "n/a" when the command fails
    local b="" t s e
    for _ in 1 2 3; do
        rm -rf out; mkdir out
        s=$(date +%s.%N)
        if ! "$@" >/dev/null 2>&1; then echo "n/a"; return; fi
        e=$(date +%s.%N)
        t=$(echo "$e - $s" | bc -l)
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
    done
    printf "%.3f" "$b"
}

row() {   # label, vexlo time, peer name, peer time
    if [ "$4" = "n/a" ] || [ "$2" = "n/a" ]; then
        printf "%-28s vexlo %8s s   %-7s %8s s   ratio  n/a\n" "$1" "$2" "$3" "$4"
    else
        printf "%-28s vexlo %8s s   %-7s %8s s   ratio %5.2f\n" "$1" "$2" "$3" "$4" "$(echo "$2 / $4" | bc -l)"
    fi
}

for z in deflate.zip deflate64.zip; do
    v_null=$(best "$ARC" test "$z")
    v_file=$(best "$ARC" extract "$z" out)
    b_null=$(best sh -c "bsdtar -xOf $z > /dev/null")
    b_file=$(best bsdtar -xf "$z" -C out)
    u_null=$(best sh -c "unzip -p $z > /dev/null")
    u_file=$(best unzip -qo "$z" -d out)
    s_null=$(best sh -c "7zz e -so $z > /dev/null")
    s_file=$(best 7zz x -y -bd "$z" -oout)
    echo "== $z ($SIZE_MIB MiB entry)"
    row "to /dev/null" "$v_null" bsdtar "$b_null"
    row "to /dev/null" "$v_null" unzip "$u_null"
    row "to /dev/null" "$v_null" 7zz "$s_null"
    row "to files" "$v_file" bsdtar "$b_file"
    row "to files" "$v_file" unzip "$u_file"
    row "to files" "$v_file" 7zz "$s_file"
done
