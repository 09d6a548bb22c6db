#!/usr/bin/env bash
# Archive and FTP panels at scale: the real program under an X server of its own (Xvfb, xdotool and
# the vexlo-window-ping target) opens a location and sorts it; for each step the longest wait of the
# window (vexlo-window-ping, answered where the keys are taken) and the step's time:
#   open       Enter on the archive (or the FTP dialog's Return) until the panel is read
#   reread     Ctrl+F1
#   sort_*     a click on the size, date and name columns' headers
# Kinds: zip and tgz (COUNT entries, default 19,999, sizes and dates spread), bigzip (BIG empty
# entries, default 1,000,000), ftp (a folder of COUNT files served by tests/ftp/ftp_server.py).
# One run of each; the fixtures are kept in DATA (default /dev/shm/vexlo-archive-window).
# Usage: bench/archive_window.sh [build] [kinds] [count] [big] [data]
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(realpath "${1:-$HERE/../build}")
KINDS=${2:-zip tgz bigzip ftp}
COUNT=${3:-19999}
BIG=${4:-1000000}
DATA=${5:-/dev/shm/vexlo-archive-window}
PING="$BUILD/tests/vexlo-window-ping"
[ -x "$PING" ] || { echo "vexlo-window-ping not built (cmake --build build --target vexlo-window-ping)" >&2; exit 2; }
mkdir -p "$DATA"
python3 - "$DATA" "$COUNT" "$BIG" "$KINDS" <<'PY'
import io, os, sys, tarfile, time, zipfile
data, n, big, kinds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4].split()
def name(i): return "f%05d_%d.txt" % ((i * 7) % n, i % 13)
def when(i): return 1600000000 + (i * 7919) % 100000000
def size(i): return (i * 37) % 500
for d in ("zip", "tgz", "bigzip", "ftp/many"): os.makedirs(f"{data}/{d}", exist_ok=True)
if "zip" in kinds and not os.path.exists(f"{data}/zip/a{n}.zip"):
    with zipfile.ZipFile(f"{data}/zip/a{n}.zip.part", "w") as z:
        for i in range(n): z.writestr(zipfile.ZipInfo(name(i), time.localtime(when(i))[:6]), b"x" * size(i))
    os.rename(f"{data}/zip/a{n}.zip.part", f"{data}/zip/a{n}.zip")
if "tgz" in kinds and not os.path.exists(f"{data}/tgz/a{n}.tar.gz"):
    with tarfile.open(f"{data}/tgz/a{n}.tar.gz.part", "w:gz") as t:
        for i in range(n):
            ti = tarfile.TarInfo(name(i)); ti.size = size(i); ti.mtime = when(i)
            t.addfile(ti, io.BytesIO(b"x" * size(i)))
    os.rename(f"{data}/tgz/a{n}.tar.gz.part", f"{data}/tgz/a{n}.tar.gz")
if "bigzip" in kinds and not os.path.exists(f"{data}/bigzip/a{big}.zip"):
    with zipfile.ZipFile(f"{data}/bigzip/a{big}.zip.part", "w") as z:
        for i in range(big): z.writestr(zipfile.ZipInfo("f%07d" % ((i * 7) % big), time.gmtime(when(i))[:6]), b"")
    os.rename(f"{data}/bigzip/a{big}.zip.part", f"{data}/bigzip/a{big}.zip")
if "ftp" in kinds and not os.path.exists(f"{data}/ftp/.complete-{n}"):
    d = os.open(f"{data}/ftp/many", os.O_RDONLY)
    for i in range(n):
        fd = os.open(name(i), os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=d)
        os.ftruncate(fd, size(i)); os.close(fd)
        os.utime(name(i), (when(i), when(i)), dir_fd=d)
    os.close(d)
    open(f"{data}/ftp/.complete-{n}", "w").close()
PY

run_kind() {  # kind
    local kind=$1 WORK XPID= PID= SP= W
    WORK=$(mktemp -d)
    exec 3>"$WORK/display"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &
    XPID=$!
    exec 3>&-
    while [ ! -s "$WORK/display" ]; do sleep 0.1; done
    export DISPLAY=":$(cat "$WORK/display")"
    local HOME_V="$WORK/home" DUMP="$WORK/dump" LEFT
    mkdir -p "$HOME_V" "$DUMP" "$WORK/tmp" "$WORK/right" "$WORK/left"
    printf '[Param]\nOneRun=0\n' > "$HOME_V/Vexlo.ini"
    LEFT="$DATA/$kind"; [ "$kind" = ftp ] && LEFT="$WORK/left"
    QT_QPA_PLATFORM=xcb VEXLO_HOME="$HOME_V" VEXLO_SAFE=1 TMPDIR="$WORK/tmp" VEXLO_DUMP_PANELS="$DUMP" \
        "$BUILD/vexlo" "$LEFT" "$WORK/right" >/dev/null 2>&1 &
    PID=$!
    W=$(timeout 120 xdotool search --sync --onlyvisible --name '^Vexlo Professional$' | head -n 1)
    local n=0
    while [ $n -lt 600 ] && ! [ -s "$DUMP/left.tsv" -a -s "$DUMP/right.tsv" ]; do sleep 0.1; n=$((n+1)); done
    xdotool windowfocus --sync "$W"; sleep 1
    now_ms() { echo $(($(date +%s%N) / 1000000)); }
    mtime() { stat -c %Y.%y "$1" 2>/dev/null || echo none; }
    measure() {  # label done-command
        local t0 stop="$WORK/stop-$1" out pp k=0
        t0=$(now_ms); : > "$stop"
        "$PING" "$W" 600 "$stop" > "$WORK/ping-$1" &
        pp=$!
        until eval "$2"; do sleep 0.05; k=$((k + 1)); [ $k -lt 6000 ] || break; done
        local t=$(($(now_ms) - t0))
        sleep 0.3; echo stop > "$stop"; wait $pp
        out=$(cat "$WORK/ping-$1"); out=${out#max_ms=}
        printf '| %-6s | %-9s | %9s | %16s | %8s |\n' "$kind" "$1" "$t" "${out%% *}" "$(($(wc -l < "$DUMP/left.tsv") - 2))"
    }
    local m
    m=$(mtime "$DUMP/left.tsv")
    if [ "$kind" = ftp ]; then
        rm -f "$WORK/port"
        /usr/bin/python3 "$HERE/../tests/ftp/ftp_server.py" "$DATA/ftp" > "$WORK/port" 2>/dev/null < /dev/null &
        SP=$!
        n=0; while [ ! -s "$WORK/port" ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n+1)); done
        xdotool key alt+F1; sleep 0.5; xdotool key Home Down Return
        local d
        d=$(timeout 30 xdotool search --sync --onlyvisible --name '^Vexlo FTP: подключение.$' | head -n 1)
        xdotool windowfocus --sync "$d"; xdotool type --delay 10 "ftp://user:secret@127.0.0.1:$(head -n 1 "$WORK/port")/many"
        xdotool key Return
    else
        xdotool key End Return
    fi
    measure open "[ \"\$(mtime '$DUMP/left.tsv')\" != '$m' ] && [ \$(wc -l < '$DUMP/left.tsv') -gt 100 ]"
    xdotool windowfocus --sync "$W"; "$PING" "$W" 0 >/dev/null
    m=$(mtime "$DUMP/left.tsv"); xdotool key ctrl+F1; measure reread "[ \"\$(mtime '$DUMP/left.tsv')\" != '$m' ]"
    local c x y
    for c in 1:sort_size 2:sort_date 0:sort_name; do
        read -r x y < <(awk -v c="${c%%:*}" '$1 == c { print $2, $3 }' "$DUMP/left.columns")
        m=$(mtime "$DUMP/left.tsv"); xdotool mousemove "$x" "$y" click 1
        measure "${c#*:}" "[ \"\$(mtime '$DUMP/left.tsv')\" != '$m' ]"
    done
    kill -TERM $PID; wait $PID 2>/dev/null
    [ -n "$SP" ] && kill $SP 2>/dev/null
    kill $XPID 2>/dev/null
    rm -rf "$WORK"
}

printf '| %-6s | %-9s | %9s | %16s | %8s |\n|---|---|---|---|---|\n' kind step "time ms" "longest wait ms" rows
for k in $KINDS; do run_kind "$k"; done
