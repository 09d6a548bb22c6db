#!/usr/bin/env bash
# FTP transfers against the peer clients on the same local server (pyftpdlib on 127.0.0.1), in one
# run: 2,000 small files in 40 folders and one 500 MB file, up and down; vexlo (the F5 routine,
# bench_FtpBench) vs `lftp mirror` (trees) and curl (the single file).
# Usage: bench/ftp.sh [BUILD_DIR] [WORK_DIR]. Prints seconds and ratios (vexlo time / peer time:
# lower is better, below 1 vexlo is faster). One run of each: not yet the medians of alternating runs.
set -euo pipefail
BUILD=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
WORK=${2:-${TMPDIR:-/tmp}/vexlo-ftp-bench-$$}
SRC=$(cd "$(dirname "$0")/.." && pwd)
DRIVER="$BUILD/bench/bench_FtpBench"
command -v lftp >/dev/null || { echo "needs lftp"; exit 1; }
command -v curl >/dev/null || { echo "needs curl"; exit 1; }
mkdir -p "$WORK/srv" "$WORK/data/small" "$WORK/data/big"
chmod 755 "$WORK"
SERVER_PID=
cleanup() { [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT

python3 - "$WORK/data/small" <<'PY'
import os, random, sys
random.seed(7)
for d in range(40):
    p = os.path.join(sys.argv[1], f"d{d:02}")
    os.makedirs(p)
    for f in range(50):
        with open(os.path.join(p, f"f{f:02}.dat"), "wb") as h:
            h.write(os.urandom(random.randint(200, 6000)))
PY
head -c 500M /dev/urandom > "$WORK/data/big/big.bin"

# The server runs as "nobody" when we are root, like in the tests.
RUNAS=()
if [ "$(id -u)" = 0 ]; then RUNAS=(setpriv --reuid=65534 --regid=65534 --clear-groups); chown -R 65534:65534 "$WORK/srv"; fi
"${RUNAS[@]}" /usr/bin/python3 "$SRC/tests/ftp/ftp_server.py" "$WORK/srv" > "$WORK/port" &
SERVER_PID=$!
for _ in $(seq 50); do [ -s "$WORK/port" ] && break; sleep 0.1; done
PORT=$(head -1 "$WORK/port")
URL="ftp://user:secret@127.0.0.1:$PORT"

t() { local s e; s=$(date +%s.%N); "$@" > /dev/null; e=$(date +%s.%N); python3 -c "print(f'{$e-$s:.3f}')"; }
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1])/float(sys.argv[2]):.2f}')" "$1" "$2"; }
fresh() { rm -rf "$WORK/srv/$1" "$WORK/down"; mkdir -p "$WORK/srv/$1" "$WORK/down"; [ "$(id -u)" = 0 ] && chown -R 65534:65534 "$WORK/srv" || true; }

echo "== 2,000 small files in 40 folders"
fresh v; V_UP=$("$DRIVER" up 127.0.0.1 "$PORT" user secret "$WORK/data/small" /v/)
V_DOWN=$("$DRIVER" down 127.0.0.1 "$PORT" user secret "$WORK/down" /v/)
diff -r "$WORK/data/small" "$WORK/down" > /dev/null && echo "vexlo tree identical"
fresh l; L_UP=$(t lftp -c "open $URL; mirror -R --parallel=1 $WORK/data/small /l")
L_DOWN=$(t lftp -c "open $URL; mirror --parallel=1 /l $WORK/down")
echo "up:   vexlo $V_UP s, lftp mirror -R $L_UP s, ratio $(ratio "$V_UP" "$L_UP")"
echo "down: vexlo $V_DOWN s, lftp mirror $L_DOWN s, ratio $(ratio "$V_DOWN" "$L_DOWN")"

echo "== one 500 MB file"
fresh v; V_UP=$("$DRIVER" up 127.0.0.1 "$PORT" user secret "$WORK/data/big" /v/)
V_DOWN=$("$DRIVER" down 127.0.0.1 "$PORT" user secret "$WORK/down" /v/)
cmp "$WORK/data/big/big.bin" "$WORK/down/big.bin" && echo "vexlo file identical"
fresh c; C_UP=$(t curl -s -T "$WORK/data/big/big.bin" "$URL/c/big.bin")
C_DOWN=$(t curl -s -o "$WORK/down/big.bin" "$URL/c/big.bin")
echo "up:   vexlo $V_UP s, curl $C_UP s, ratio $(ratio "$V_UP" "$C_UP")"
echo "down: vexlo $V_DOWN s, curl $C_DOWN s, ratio $(ratio "$V_DOWN" "$C_DOWN")"
