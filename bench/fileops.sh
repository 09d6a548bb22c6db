#!/usr/bin/env bash
# File operations against the peer tools on the same data, in one run:
#   1 GiB file: vexlo copy (buffered, 32 KB blocks) and the system copy vs cp; 20,000 small files:
#   vexlo copy vs cp -r (and cp -a); move of 1 GiB and of the tree from the disk to /dev/shm (another
#   file system) vs mv; move on the same file system vs mv; delete of the tree vs rm -rf.
# Every figure is a median of RUNS (default 5) alternating runs (ours, peer, ours, peer, ...), each
# after the same preparation; ratio = vexlo time / peer time (below 1: vexlo is faster). The peak
# resident size of each side (getrusage of the child) is printed next to it.
# Usage: bench/fileops.sh [BUILD_DIR] [WORK_DIR]. Environment: RUNS, SIZE_MIB (default 1024),
# ONLY (a word: copy, system, small, xmove, move, delete: run only the rows whose name holds it).
set -euo pipefail
BUILD=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
WORK=${2:-${TMPDIR:-/tmp}/vexlo-bench-$$}
VEXLO="$BUILD/vexlo"
DRIVER="$BUILD/bench/bench_FileOpsBench"
# No question may wait for a person: an empty script answers "closed" (the delete sets its own).
export QT_QPA_PLATFORM=offscreen VEXLO_SAFE=1 VEXLO_HOME="$WORK/home" VEXLO_ANSWERS=
mkdir -p "$WORK/home"
SHM=/dev/shm/vexlo-bench-$$
trap 'rm -rf "$WORK" "$SHM"' EXIT
cd "$WORK"
export RUNS=${RUNS:-5} SIZE_MIB=${SIZE_MIB:-1024} ONLY=${ONLY:-}

echo "== data: ${SIZE_MIB} MiB random file, 20,000 small files in 200 folders"
head -c "${SIZE_MIB}M" /dev/urandom > big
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
sync
cat big > /dev/null
CROSS=0
if [ -w /dev/shm ] && [ "$(stat -c %d /dev/shm)" != "$(stat -c %d .)" ]; then CROSS=1; mkdir -p "$SHM"; fi

VEXLO="$VEXLO" DRIVER="$DRIVER" SHM="$SHM" CROSS="$CROSS" python3 - <<'PY'
import os, statistics, subprocess, sys, time

V, D, SHM = os.environ["VEXLO"], os.environ["DRIVER"], os.environ["SHM"]
RUNS, ONLY = int(os.environ["RUNS"]), os.environ["ONLY"]

def run(cmd, env=None):
    """Runs a shell command; wall time, CPU time (user + system) and peak resident size (KB) of it."""
    start = time.perf_counter()
    p = subprocess.Popen(["bash", "-c", cmd], env=env)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed ({status}): {cmd}")
    # The child is bash; it execs the last (only) command, so its rusage is the command's.
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss

def prepare(cmd):
    if cmd:
        subprocess.run(["bash", "-c", cmd], check=True)

rows = []
def bench(name, ours, peer_name, peer, prep, goal, ours_env=None):
    if ONLY and ONLY not in name:
        return
    env = dict(os.environ, **(ours_env or {}))
    o, p = [], []
    # One unmeasured round first (page cache, dentries), then alternating runs.
    prepare(prep); run(ours, env); prepare(prep); run(peer)
    for _ in range(RUNS):
        prepare(prep); o.append(run(ours, env))
        prepare(prep); p.append(run(peer))
    med = lambda xs, i: statistics.median(x[i] for x in xs)
    ow, pw, oc, pc = med(o, 0), med(p, 0), med(o, 1), med(p, 1)
    orss, prss = max(x[2] for x in o), max(x[2] for x in p)
    rows.append((name, peer_name, ow, pw, ow / pw, oc / pc if pc else float("nan"), goal, orss, prss))
    print(f"  {name:<24} vexlo {ow:8.3f} s  {peer_name:<9} {pw:8.3f} s  ratio {ow / pw:5.2f} "
          f"(goal <= {goal:.2f})  cpu ratio {oc / pc if pc else float('nan'):5.2f}  "
          f"peak RSS {orss / 1024:6.1f} / {prss / 1024:6.1f} MB", flush=True)

print(f"== medians of {RUNS} alternating runs; ratio = vexlo time / peer time")
start = [run(f"touch e; rm -f e2; {V} copy e e2")[0] for _ in range(5)]
print(f"  (vexlo process start-up, copy of an empty file: {statistics.median(start):.3f} s)")

wipe = "rm -rf out copy m1 m2 d1 x1; rm -rf {shm}/*; sync".format(shm=SHM)
# Throughput goals ">= 0.8x cp" and ">= 0.95x cp" are time ratios <= 1/0.8 = 1.25 and <= 1/0.95.
bench("copy 1 GiB buffered", f"{V} copy big out", "cp", "cp big out", "rm -f out; sync", 1 / 0.8)
bench("copy 1 GiB system", f"{D} copy --system big out", "cp", "cp big out", "rm -f out; sync", 1 / 0.95)
bench("copy small 20,000", f"{V} copy tree copy", "cp -r", "cp -r tree copy", "rm -rf copy; sync", 1.05)
bench("copy small vs cp -a", f"{V} copy tree copy", "cp -a", "cp -a tree copy", "rm -rf copy; sync", 1.05)
if os.environ["CROSS"] == "1":
    bench("xmove 1 GiB to shm", f"{V} move x1 {SHM}/x1", "mv", f"mv x1 {SHM}/x1",
          f"rm -f {SHM}/x1; cp big x1; sync", 1.1)
    bench("xmove small to shm", f"{V} move m1 {SHM}/m2", "mv", f"mv m1 {SHM}/m2",
          f"rm -rf m1 {SHM}/m2; cp -a tree m1; sync", 1.1)
bench("move small same fs", f"{V} move m1 m2", "mv", "mv m1 m2", "rm -rf m1 m2; cp -a tree m1; sync", 1.1)
bench("delete small 20,000", f"{V} del d1", "rm -rf", "rm -rf d1", "rm -rf d1; cp -a tree d1; sync", 1.0,
      {"VEXLO_ANSWERS": "1"})
prepare(wipe)

print("\n| benchmark | peer | vexlo s | peer s | ratio | goal | cpu ratio | peak RSS vexlo / peer MB |")
print("|---|---|---|---|---|---|---|---|")
for name, peer, ow, pw, r, c, g, orss, prss in rows:
    print(f"| {name} | {peer} | {ow:.3f} | {pw:.3f} | {r:.2f} | <= {g:.2f} | {c:.2f} | {orss / 1024:.1f} / {prss / 1024:.1f} |")
PY
