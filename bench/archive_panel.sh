#!/usr/bin/env bash
# Archives from the panels against the peer tools on the same data: a 20,000-file ZIP unpacked as
# F5 from an archive panel does it vs bsdtar -xf, and the folder packed as F5 into an archive panel
# does it vs zip -r. The two sides run alternately (ours, peer, ours, peer, ...) RUNS times
# (default 5); printed are the medians, the ratio  vexlo median / peer median  (below 1: Vexlo is
# faster) and the peak resident size of each side.
# Usage: bench/archive_panel.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
WORK=${2:-${TMPDIR:-/tmp}/vexlo-arcbench-$$}
DRIVER="$BUILD/bench/bench_ArchivePanelBench"
export QT_QPA_PLATFORM=offscreen VEXLO_SAFE=1 VEXLO_HOME="$WORK/home" VEXLO_ANSWERS=
[ -x "$DRIVER" ] || { echo "no $DRIVER: build first" >&2; exit 1; }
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

. "$HERE/pairs.sh"

for _ in $(seq "$RUNS"); do
    run vx 'rm -rf out && mkdir out' "$DRIVER" unpack "$WORK/data.zip" "$WORK/out"
    run bt 'rm -rf out && mkdir out' bsdtar -xf "$WORK/data.zip" -C "$WORK/out"
done
report "unpack from a panel" vx bt bsdtar
for _ in $(seq "$RUNS"); do
    run vx 'rm -f new.zip' "$DRIVER" pack "$WORK/tree" "$WORK/new.zip"
    run zp 'rm -f new.zip' sh -c "cd '$WORK/tree' && zip -qr '$WORK/new.zip' ."
done
report "pack into a panel" vx zp "zip -r"
