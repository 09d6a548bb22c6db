#!/usr/bin/env bash
# Archives from the panels against the peer tools on the same data: a 20,000-file ZIP unpacked as
# F5 from an archive panel does it vs bsdtar -xf, and the folder packed as F5 into an archive panel
# does it vs zip -r. Usage: bench/archive_panel.sh [BUILD_DIR] [WORK_DIR]. Prints mean times and
# ratios (peer time / vexlo time: above 1 means vexlo is faster).
set -euo pipefail
BUILD=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
WORK=${2:-${TMPDIR:-/tmp}/vexlo-arcbench-$$}
DRIVER="$BUILD/bench/bench_ArchivePanelBench"
export QT_QPA_PLATFORM=offscreen VEXLO_SAFE=1 VEXLO_HOME="$WORK/home" VEXLO_ANSWERS=
command -v hyperfine >/dev/null || { echo "needs hyperfine"; exit 1; }
mkdir -p "$WORK/home"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
RUNS=${RUNS:-3}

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

mean() { python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results']; print(' '.join(str(x['mean']) for x in r))" "$1"; }
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1])/float(sys.argv[2]):.2f}')" "$1" "$2"; }

echo "== unpack"
hyperfine -r "$RUNS" --export-json unpack.json \
  --prepare 'rm -rf out && mkdir out' "$DRIVER unpack $WORK/data.zip $WORK/out" \
  --prepare 'rm -rf out && mkdir out' "bsdtar -xf $WORK/data.zip -C $WORK/out" >/dev/null
read -r ours peer < <(mean unpack.json)
echo "vexlo ${ours}s  bsdtar ${peer}s  ratio $(ratio "$peer" "$ours")"

echo "== pack"
hyperfine -r "$RUNS" --export-json pack.json \
  --prepare 'rm -f new.zip' "$DRIVER pack $WORK/tree $WORK/new.zip" \
  --prepare 'rm -f new.zip' "cd $WORK/tree && zip -qr $WORK/new.zip ." >/dev/null
read -r ours peer < <(mean pack.json)
echo "vexlo ${ours}s  zip -r ${peer}s  ratio $(ratio "$peer" "$ours")"
