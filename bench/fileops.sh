#!/usr/bin/env bash
# File operations against the peer tools on the same data, in one run:
#   1 GiB file: vexlo copy (buffered, 32 KB blocks) and the system copy (copy_file_range) vs cp and
#   dd bs=32k; 20,000 small files: vexlo copy vs cp -r; move and delete of that tree vs mv and rm -rf
#   (same file system, and move to /dev/shm when it is another one).
# Usage: bench/fileops.sh [BUILD_DIR] [WORK_DIR]. Prints mean times and ratios (peer time / vexlo
# time for speed: above 1 means vexlo is faster).
set -euo pipefail
BUILD=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
WORK=${2:-${TMPDIR:-/tmp}/vexlo-bench-$$}
VEXLO="$BUILD/vexlo"
DRIVER="$BUILD/bench/bench_FileOpsBench"
# No question may wait for a person: an empty script answers "closed" (the delete sets its own).
export QT_QPA_PLATFORM=offscreen VEXLO_SAFE=1 VEXLO_HOME="$WORK/home" VEXLO_ANSWERS=
command -v hyperfine >/dev/null || { echo "needs hyperfine"; exit 1; }
mkdir -p "$WORK/home"
trap 'rm -rf "$WORK" "${SHM:-/nonexistent-vexlo}"' EXIT
cd "$WORK"
RUNS=${RUNS:-3}

echo "== data: 1 GiB random file, 20,000 small files in 200 folders"
head -c 1G /dev/urandom > big
python3 - <<'PY'
import os, random
random.seed(1)
for d in range(200):
    p = f"tree/d{d:03}/sub"
    os.makedirs(p)
    for f in range(100):
        with open(f"{p if f % 2 else os.path.dirname(p)}/f{f:03}.dat", "wb") as h:
            h.write(os.urandom(random.randint(100, 8000)))
PY
cat big > /dev/null

mean() { python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results']; print(' '.join(str(x['mean']) for x in r))" "$1"; }
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1])/float(sys.argv[2]):.2f}')" "$1" "$2"; }

echo "== 1 GiB file"
# Every run starts with the previous output deleted and written back (sync), so no command pays
# for another one's dirty pages.
hyperfine --runs 1 --prepare 'touch empty' --export-json start.json "$VEXLO copy empty empty2" >/dev/null 2>&1 || true
read -r t_start < <(mean start.json)
printf '  (vexlo process start-up alone: %.3f s; "net" ratios below subtract it)\n' "$t_start"
hyperfine --runs "$RUNS" --warmup 1 --prepare 'rm -f out; sync' --export-json big.json \
  "$VEXLO copy big out" "$DRIVER copy --system big out" "cp big out" "dd if=big of=out bs=32k status=none" >/dev/null
read -r t_buf t_sys t_cp t_dd < <(mean big.json)
printf '  vexlo buffered %.3f s, system copy %.3f s, cp %.3f s, dd bs=32k %.3f s\n' "$t_buf" "$t_sys" "$t_cp" "$t_dd"
net() { python3 -c "import sys; print(f'{float(sys.argv[1])/max(float(sys.argv[2])-float(sys.argv[3]),1e-6):.2f}')" "$1" "$2" "$t_start"; }
echo "  buffered vs cp:     $(ratio "$t_cp" "$t_buf")x speed, net $(net "$t_cp" "$t_buf")x (goal >= 0.8)"
echo "  buffered vs dd:     $(ratio "$t_dd" "$t_buf")x speed, net $(net "$t_dd" "$t_buf")x"
echo "  system copy vs cp:  $(ratio "$t_cp" "$t_sys")x speed, net $(net "$t_cp" "$t_sys")x (goal >= 0.95)"

echo "== 20,000 small files"
hyperfine --runs "$RUNS" --warmup 1 --prepare 'rm -rf copy; sync' --export-json small.json \
  "$VEXLO copy tree copy" "cp -r tree copy" "cp -a tree copy" >/dev/null
read -r t_vc t_cc t_ca < <(mean small.json)
printf '  vexlo copy %.3f s, cp -r %.3f s, cp -a %.3f s (vexlo keeps times and modes, as cp -a)\n' "$t_vc" "$t_cc" "$t_ca"
echo "  time vs cp -a:      $(ratio "$t_vc" "$t_ca")x"
echo "  time vs cp -r:      $(ratio "$t_vc" "$t_cc")x (goal <= 1.5)"
echo "  speed vs cp -r:     $(ratio "$t_cc" "$t_vc")x, net $(net "$t_cc" "$t_vc")x"

# Move and delete consume their input: each run prepares a fresh copy.
hyperfine --runs "$RUNS" --prepare 'rm -rf m1 m2; cp -r tree m1; sync' --export-json move.json \
  "$VEXLO move m1 m2" "mv m1 m2" >/dev/null
read -r t_vm t_mv < <(mean move.json)
printf '  move (same file system): vexlo %.4f s, mv %.4f s, time ratio %sx\n' "$t_vm" "$t_mv" "$(ratio "$t_vm" "$t_mv")"

SHM=/dev/shm/vexlo-bench-$$
if [ -w /dev/shm ] && [ "$(stat -c %d /dev/shm)" != "$(stat -c %d .)" ]; then
  mkdir -p "$SHM"
  hyperfine --runs "$RUNS" --prepare "rm -rf m1 $SHM/m2; cp -r tree m1; sync" --export-json xmove.json \
    "$VEXLO move m1 $SHM/m2" "mv m1 $SHM/m2" >/dev/null
  read -r t_xvm t_xmv < <(mean xmove.json)
  printf '  move to /dev/shm:        vexlo %.3f s, mv %.3f s, time ratio %sx\n' "$t_xvm" "$t_xmv" "$(ratio "$t_xvm" "$t_xmv")"
fi

hyperfine --runs "$RUNS" --prepare 'rm -rf d1; cp -r tree d1; sync' --export-json del.json \
  "VEXLO_ANSWERS=1 $VEXLO del d1" "rm -rf d1" >/dev/null
read -r t_vd t_rm < <(mean del.json)
printf '  delete: vexlo %.3f s, rm -rf %.3f s, time ratio %sx\n' "$t_vd" "$t_rm" "$(ratio "$t_vd" "$t_rm")"
