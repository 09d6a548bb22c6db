#!/usr/bin/env bash
# LZH decoding and encoding against the peers, in one run, on 64 MiB of mixed data (text-like
# lines and a quarter of random bytes, so every method has work of both kinds).
# Decoding: our `vexlo-arc test` on jlha's -lh5- and -lh7- archives against `lhasa t` and `7zz t`.
# Encoding: our -lh5- (`vexlo-arc add`) against jlha (`lha ao5`) and `arj a -m1`: time and size.
# Usage: bench/lzh.sh [build-folder] [MiB]
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
MIB=${2:-64}
ARC=$(realpath "$BUILD/vexlo-arc")
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
mkdir src
python3 "$HERE/mixed_data.py" "$MIB" src/data.bin
now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }
time1() { local s e; s=$(now); "$@" >/dev/null 2>&1; e=$(now); calc "$e - $s"; }
lha ao5 lh5.lzh src >/dev/null 2>&1
lha ao7 lh7.lzh src >/dev/null 2>&1
echo "decode (seconds)       ours  lhasa   7zz"
for a in lh5 lh7; do
    echo "  -$a-              $(time1 "$ARC" test $a.lzh)  $(time1 lhasa t $a.lzh)  $(time1 7zz t $a.lzh)"
done
echo "encode                 seconds   bytes"
t=$(time1 "$ARC" add ours.lzh -m lh5 src); echo "  ours -lh5-           $t   $(stat -c %s ours.lzh)"
t=$(time1 lha ao5 jlha.lzh src);          echo "  jlha -lh5-           $t   $(stat -c %s jlha.lzh)"
t=$(time1 sh -c 'cd src && arj a -y -m1 ../a.arj data.bin'); echo "  arj -m1              $t   $(stat -c %s a.arj)"
