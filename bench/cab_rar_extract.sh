#!/usr/bin/env bash
# Extraction speed of the cabinet reader against cabextract and 7zz (a 256 MiB MSZIP cabinet made
# by gcab, and one made by our writer), and of the RAR reader against bsdtar and unar (the largest
# RAR archives of ../shared/corpus: nothing here can write a RAR). Best of three runs, ratio
# vexlo / peer (below 1: Vexlo is faster).
# Usage: bench/cab_rar_extract.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
SIZE_MIB=${2:-256}
ARC="$(realpath "$BUILD")/vexlo-arc"
CORPUS=${VEXLO_CORPUS:-$(dirname "$(realpath "$0")")/../../shared/corpus}
[ -x "$ARC" ] || { echo "no $ARC: build first" >&2; exit 1; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

python3 - "$SIZE_MIB" <<'PY'
import random, sys
random.seed(5)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))) for _ in range(4000)]
size = int(sys.argv[1]) << 20
chunk = b" ".join(random.choice(words) for _ in range(200000)) + b"\n"
with open("data.bin", "wb") as f:
    done = 0
    while done < size:
        n = min(len(chunk), size - done)
        f.write(chunk[:n]); done += n
PY
gcab -c -z gcab.cab data.bin
"$ARC" add ours.cab data.bin >/dev/null
ls -l gcab.cab ours.cab | awk '{print "archive", $NF, $5, "bytes"}'

best() {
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
row() {
    if [ "$4" = "n/a" ] || [ "$2" = "n/a" ]; then
        printf "%-34s vexlo %8s s   %-10s %8s s   ratio  n/a\n" "$1" "$2" "$3" "$4"
    else
        printf "%-34s vexlo %8s s   %-10s %8s s   ratio %5.2f\n" "$1" "$2" "$3" "$4" "$(echo "$2 / $4" | bc -l)"
    fi
}

for c in gcab.cab ours.cab; do
    v=$(best "$ARC" extract "$c" out)
    echo "== $c ($SIZE_MIB MiB, MSZIP)"
    row "to files" "$v" cabextract "$(best cabextract -q -d out "$c")"
    row "to files" "$v" 7zz "$(best 7zz x -y -bd "$c" -oout)"
done
pack=$(best sh -c "rm -f packed.cab; \"$ARC\" add packed.cab data.bin")
row "packing MSZIP" "$pack" gcab "$(best sh -c "rm -f packed2.cab; gcab -c -z packed2.cab data.bin")"

for r in read_format_rar_filter.rar read_format_rar_compress_best.rar; do
    f="$CORPUS/rar/$r"
    [ -f "$f" ] || continue
    v=$(best "$ARC" extract "$f" out)
    echo "== $r"
    row "to files" "$v" bsdtar "$(best bsdtar -xf "$f" -C out)"
    row "to files" "$v" unar "$(best unar -q -f -o out "$f")"
done
