#!/usr/bin/env bash
# Archives from the panels against the peer tools on the same data: a 20,000-file ZIP unpacked as
# F5 from an archive panel does it vs bsdtar -xf, and the folder packed as F5 into an archive panel
# does it vs zip -r. Usage: [RUNS=5] bench/archive_panel.sh [BUILD_DIR] [WORK_DIR]. Prints the
# medians of RUNS alternating runs (vexlo, peer, vexlo, peer, ...) with the peak resident sizes, and
# ratio = vexlo time / peer time (lower is better; below 1 vexlo is faster).
set -euo pipefail
BUILD=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
WORK=${2:-${TMPDIR:-/tmp}/vexlo-arcbench-$$}
DRIVER="$BUILD/bench/bench_ArchivePanelBench"
export QT_QPA_PLATFORM=offscreen VEXLO_SAFE=1 VEXLO_HOME="$WORK/home" VEXLO_ANSWERS=
mkdir -p "$WORK/home"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
RUNS=${RUNS:-5}

echo "== data: 20,000 small files in 200 folders, packed by zip -r"
python3 - <<'PY'
import os, random
random.seed(1)
for d in range(200):
    p = f"tree/d{d:03}/sub"
    os.makedirs(p)
    for f in range(100):
        with open(f"{p if f % 2 else os.path.dirname(p)}/f{f:03}.dat", "wb") as h:
            h.write(os.urandom(random.randint(100, 4000)))
PY
(cd tree && zip -qr ../data.zip .)

# One run of a command after its preparation: "seconds peak-KiB".
run1() {
    sh -c "$1"
    /usr/bin/time -f '%e %M' -o "$WORK/tm" sh -c "$2" >/dev/null 2>&1
    cat "$WORK/tm"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# pair PREP OURS PEER-NAME PEER: alternating runs, then the medians, the ratio and the peak sizes.
pair() {
    : > "$WORK/o"; : > "$WORK/p"
    for _ in $(seq "$RUNS"); do
        run1 "$1" "$2" >> "$WORK/o"
        run1 "$1" "$4" >> "$WORK/p"
    done
    local o p
    o=$(cut -d' ' -f1 "$WORK/o" | median); p=$(cut -d' ' -f1 "$WORK/p" | median)
    printf 'vexlo %ss  %s %ss  ratio %s  peak RSS vexlo %d MB / %s %d MB\n' "$o" "$3" "$p" \
        "$(awk "BEGIN { printf \"%.2f\", $o / $p }")" "$(( $(cut -d' ' -f2 "$WORK/o" | sort -g | tail -1) / 1024 ))" \
        "$3" "$(( $(cut -d' ' -f2 "$WORK/p" | sort -g | tail -1) / 1024 ))"
}

echo "== unpack"
pair 'rm -rf out && mkdir out' "$DRIVER unpack $WORK/data.zip $WORK/out" bsdtar "bsdtar -xf $WORK/data.zip -C $WORK/out"

echo "== pack"
pair 'rm -f new.zip' "$DRIVER pack $WORK/tree $WORK/new.zip" "zip -r" "cd $WORK/tree && zip -qr $WORK/new.zip ."
