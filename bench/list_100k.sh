#!/bin/sh
# Listing a 100,000-entry ZIP (Zip64 end records): vexlo-arc list against bsdtar -tf, unzip -l
# and 7zz l on the same file: medians of 5 runs alternating with each peer (ours, peer, ours, ...),
# ratio = our time / the peer's time (lower is better; below 1 we are faster), peak resident sizes.
# Usage: bench/list_100k.sh [BUILD_DIR]   (default: ../build relative to this script)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
arc=$build/vexlo-arc
[ -x "$arc" ] || { echo "no $arc; build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zip100k=$work/100k.zip

# The archive: 100,000 small deflated entries in 100 folders, written by Python's zipfile,
# which switches to Zip64 end records above 65,535 entries.
python3 - "$zip100k" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
    for i in range(100000):
        z.writestr("dir%03d/file%06d.txt" % (i // 1000, i), "entry %d\n" % i)
PY
ls -l "$zip100k" | awk '{print "archive:", $5, "bytes"}'

# One run: "seconds peak-KiB", output discarded.
run1() {
    /usr/bin/time -f '%e %M' -o "$work/tm" "$@" >/dev/null 2>&1 || true
    cat "$work/tm"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

n=$("$arc" list "$zip100k" | wc -l)
printf 'vexlo-arc list: %d rows\n' "$n"
for peer in "bsdtar -tf" "unzip -l" "7zz l"; do
    set -- $peer
    command -v "$1" >/dev/null || { echo "$1 missing"; continue; }
    : > "$work/o"; : > "$work/p"
    for _ in 1 2 3 4 5; do
        run1 "$arc" list "$zip100k" >> "$work/o"
        run1 "$@" "$zip100k" >> "$work/p"
    done
    o=$(cut -d' ' -f1 "$work/o" | median); p=$(cut -d' ' -f1 "$work/p" | median)
    printf '%-16s ours %8.3f s  peer %8.3f s  ratio %6.2f  peak RSS ours %d MB / peer %d MB\n' "$peer" "$o" "$p" \
        "$(echo "$o / $p" | bc -l)" "$(( $(cut -d' ' -f2 "$work/o" | sort -g | tail -1) / 1024 ))" \
        "$(( $(cut -d' ' -f2 "$work/p" | sort -g | tail -1) / 1024 ))"
done
