#!/usr/bin/env bash
# Decoding the old DOS methods against the peers on 64 MiB of text-like data with a share of
# random bytes: an ARC archive crunched by arc (dynamic LZW, method 8) through `vexlo-arc test`,
# `nomarch -t` and `lsar -t`, and a ZOO archive of LZD data (written here) through `vexlo-arc test`
# and `lsar -t`. Prints seconds and our time as a ratio of each peer's.
# Usage: bench/legacy.sh [build-folder] [MiB]
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
MIB=${2:-64}
ARC=$(realpath "$BUILD/vexlo-arc")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
python3 - "$MIB" <<'PY'
import os, random, struct, sys
random.seed(1)
n = int(sys.argv[1]) << 20
words = [("w%d" % i) for i in range(5000)]
parts, done = [], 0
while done < n:
    if random.random() < 0.1:
        b = os.urandom(65536)
    else:
        b = (" ".join(random.choice(words) for _ in range(12000)) + "\n").encode()[:65536]
    parts.append(b)
    done += len(b)
data = b"".join(parts)[:n]
open("DATA.BIN", "wb").write(data)

# CRC-16 of ARC and ZOO (reflected 0xA001).
table = []
for i in range(256):
    c = i
    for _ in range(8):
        c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    table.append(c)
crc = 0
for b in data:
    crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF]

# LZD: LZW of 9 to 13 bits, least significant bit first; 256 clears, 257 ends.
out = bytearray()
acc = bits = 0
width, limit, dec_next, nxt = 9, 512, 258, 258
first = True
def put(code):
    global acc, bits
    acc |= code << bits
    bits += width
    while bits >= 8:
        out.append(acc & 0xFF)
        acc >>= 8
        bits -= 8
def send(code):
    global first, dec_next, width, limit
    put(code)
    if first:
        first = False
    elif dec_next < 8192:
        dec_next += 1
        if dec_next >= limit and width < 13:
            width += 1
            limit <<= 1
d = {}
cur = data[0]
for c in data[1:]:
    k = (cur << 8) | c
    v = d.get(k)
    if v is not None:
        cur = v
        continue
    send(cur)
    if nxt < 8192:
        d[k] = nxt
        nxt += 1
    else:
        put(256)
        d.clear()
        nxt, width, limit, dec_next, first = 258, 9, 512, 258, True
    cur = c
send(cur)
put(257)
if bits:
    out.append(acc & 0xFF)

hdr = b"ZOO 2.10 Archive.\x1a".ljust(20, b"\0") + struct.pack("<IIi", 0xFDC4A7DC, 42, -42) + b"\x02\x01\x01" + b"\0" * 6 + b"\x01"
hdr = hdr.ljust(42, b"\0")
data_pos = 42 + 58
entry = struct.pack("<IBBIIHHHII", 0xFDC4A7DC, 2, 1, data_pos + len(out), data_pos, 0x5A8E, 0x6000, crc, len(data), len(out))
entry += b"\x01\x00\x00\x00" + struct.pack("<IH", 0, 0) + b"DATA.BIN".ljust(13, b"\0") + struct.pack("<HBHBB", 5, 0x7F, 0, 0, 0)
end = struct.pack("<I", 0xFDC4A7DC).ljust(58, b"\0")
open("lzd.zoo", "wb").write(hdr + entry + bytes(out) + end)
PY
arc a crunch.arc DATA.BIN >/dev/null
now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }
# Seconds; a peer that fails on the data gets "(failed)" after its time.
time1() { local s e rc=0; s=$(now); "$@" >/dev/null 2>&1 || rc=$?; e=$(now); calc "$e - $s"; [ $rc -eq 0 ] || printf " (failed)"; }
ratio() { calc "${1%% *} / ${2%% *}"; }
ours=$(time1 "$ARC" test crunch.arc); nom=$(time1 nomarch -t crunch.arc); un=$(time1 lsar -t crunch.arc)
echo "ARC crunch (method 8), seconds: ours $ours  nomarch $nom  lsar $un   ratios $(ratio "$ours" "$nom") $(ratio "$ours" "$un")"
ours=$(time1 "$ARC" test lzd.zoo); un=$(time1 lsar -t lzd.zoo)
echo "ZOO LZD, seconds:               ours $ours  lsar $un   ratio $(ratio "$ours" "$un")"
"$ARC" test lzd.zoo | tail -1
"$ARC" test crunch.arc | tail -1
