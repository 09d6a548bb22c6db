#!/bin/sh
# Listing a 100,000-entry ZIP (Zip64 end records): vexlo-arc list against bsdtar -tf, unzip -l
# and 7zz l on the same file, best of 5 runs each, ratios printed as peer time / our time
# (above 1: we are faster).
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

best() {  # best of 5 wall-clock seconds of a command, output discarded
    b=
    for _ in 1 2 3 4 5; do
        s=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        e=$(date +%s.%N)
        t=$(echo "$e - $s" | bc -l)
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
    done
    echo "$b"
}

ours=$(best "$arc" list "$zip100k")
n=$("$arc" list "$zip100k" | wc -l)
printf 'vexlo-arc list   %8.3f s  (%d rows)\n' "$ours" "$n"
for peer in "bsdtar -tf" "unzip -l" "7zz l"; do
    set -- $peer
    command -v "$1" >/dev/null || { echo "$1 missing"; continue; }
    t=$(best "$@" "$zip100k")
    printf '%-16s %8.3f s  ratio %6.2fx\n' "$peer" "$t" "$(echo "$t / $ours" | bc -l)"
done
