#!/usr/bin/env bash
# File operations against the peer tools on the same data, in one run:
#   1 GiB file: vexlo copy (buffered, 32 KB blocks) and the system copy vs cp; 20,000 small files:
#   vexlo copy vs cp -r (and cp -a, also through the real "vexlo copy" mode, start-up included); move of 1 GiB and of the tree from the disk to /dev/shm (another
#   file system) vs mv; move on the same file system vs mv; delete of the tree and of 100,000 files in
#   1,000 folders vs rm -rf; a sparse
#   file (SPARSE_GIB, default 20 GiB, five 4-byte islands of data and holes between) copied
#   (buffered and system copy) vs cp --sparse=auto and moved to /dev/shm and back vs mv, each copy
#   compared with cmp and its allocated blocks printed beside cp's.
# Every figure is a median of RUNS (default 5) alternating runs (ours, peer, ours, peer, ...), each
# after the same preparation; ratio = vexlo time / peer time (below 1: vexlo is faster). Vexlo runs
# through bench_FileOpsBench, which does what the command-line modes do and prints the operation's
# own time ("engine", without loading the libraries and creating the application); the ratio of the
# whole process (start-up included) and of the CPU time are printed beside it. The peak resident
# size of each side (getrusage of the child) is printed next to the peer's.
# Usage: bench/fileops.sh [BUILD_DIR] [WORK_DIR]. Environment: RUNS, SIZE_MIB (default 1024), SPARSE_GIB,
# ONLY (a regular expression: only the rows whose name matches it), BASE_BUILD (an older build:
# its driver and vexlo run in each round too, before ours, and its ratio is printed as "before"),
# PIN (the CPUs every command runs on, default 0-3; empty: not pinned).
# Small-file copy alone, before and after: ONLY='copy small' SIZE_MIB=1 BASE_BUILD=... bench/fileops.sh
set -euo pipefail
if [ -n "${PIN-0-3}" ] && [ -z "${VEXLO_BENCH_PINNED:-}" ]; then
    export VEXLO_BENCH_PINNED=1
    exec taskset -c "${PIN-0-3}" "$0" "$@"
fi
BUILD=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
WORK=${2:-${TMPDIR:-/tmp}/vexlo-bench-$$}
DRIVER="$BUILD/bench/bench_FileOpsBench"
# No question may wait for a person: an empty script answers "closed" (the delete sets its own).
export QT_QPA_PLATFORM=offscreen VEXLO_SAFE=1 VEXLO_HOME="$WORK/home" VEXLO_ANSWERS=
mkdir -p "$WORK/home"
SHM=/dev/shm/vexlo-bench-$$
trap 'rm -rf "$WORK" "$SHM"' EXIT
cd "$WORK"
export RUNS=${RUNS:-5} SIZE_MIB=${SIZE_MIB:-1024} ONLY=${ONLY:-} SPARSE_GIB=${SPARSE_GIB:-20}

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
# 100,000 small files (1,000 folders of 100, 1-200 bytes) for the large delete, made only when a row
# that deletes runs.
if [ -z "$ONLY" ] || echo "delete 100,000" | grep -Eq -- "$ONLY"; then
    python3 - <<'PY'
import os, random
random.seed(2)
for d in range(1000):
    p = f"tree100k/d{d // 100:02}/e{d:03}"
    os.makedirs(p)
    for f in range(100):
        with open(f"{p}/f{f:03}.dat", "wb") as h:
            h.write(os.urandom(random.randint(1, 200)))
PY
fi
# The sparse file: islands of 4 bytes at 1 MiB and at 15 %, 45 %, 75 % and 100 % of 20,000 MiB
# (scaled to SPARSE_GIB), holes between and a hole at the end; cp's copy of it is the measure of
# the blocks a copy needs ("sparse.cp" here, and on /dev/shm for the moves).
truncate -s "${SPARSE_GIB}G" sparse
for at in 1 $((SPARSE_GIB * 150)) $((SPARSE_GIB * 450)) $((SPARSE_GIB * 750)) $((SPARSE_GIB * 1000)); do
    printf data | dd of=sparse bs=1M seek="$at" conv=notrunc status=none
done
cp --sparse=auto sparse sparse.cp
sync
cat big > /dev/null
CROSS=0
if [ -w /dev/shm ] && [ "$(stat -c %d /dev/shm)" != "$(stat -c %d .)" ]; then
    CROSS=1
    mkdir -p "$SHM"
    cp --sparse=auto sparse "$SHM/sparse.cp"
fi

BASE_DRIVER=""
[ -n "${BASE_BUILD:-}" ] && BASE_DRIVER="$(cd "$BASE_BUILD" && pwd)/bench/bench_FileOpsBench"
BASE_VEXLO=""
[ -n "${BASE_BUILD:-}" ] && BASE_VEXLO="$(cd "$BASE_BUILD" && pwd)/vexlo"
DRIVER="$DRIVER" BASE_DRIVER="$BASE_DRIVER" VEXLO="$BUILD/vexlo" BASE_VEXLO="$BASE_VEXLO" SHM="$SHM" CROSS="$CROSS" \
    SPARSE_GIB="$SPARSE_GIB" \
    python3 - <<'PY'
import os, re, shlex, statistics, subprocess, sys, time

D, B, SHM = os.environ["DRIVER"], os.environ["BASE_DRIVER"], os.environ["SHM"]
V, BV = os.environ["VEXLO"], os.environ["BASE_VEXLO"]
RUNS, ONLY = int(os.environ["RUNS"]), os.environ["ONLY"]

PEAK = os.path.abspath("peak.txt")

def run(cmd, env=None):
    """Runs a shell command: wall time, CPU time (user + system), peak resident size (KB) and the
    engine time the driver prints (None for a peer)."""
    start = time.perf_counter()
    # The peak comes from /usr/bin/time running the command itself (no shell between): a child
    # started straight from this Python process would report Python's resident size as its peak
    # (exec keeps the peak of the memory it replaced), and one started through bash bash's.
    p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", PEAK] + shlex.split(cmd), env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = p.stdout.read().decode()
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed ({status}): {cmd}")
    engine = next((float(l.split()[1]) for l in out.splitlines() if l.startswith("engine ")), None)
    # The CPU time is that of time's child, the command.
    with open(PEAK) as f:
        peak = int(f.read().split()[-1])
    return wall, ru.ru_utime + ru.ru_stime, peak, engine

def prepare(cmd):
    if cmd:
        subprocess.run(["bash", "-c", cmd], check=True)

rows = []
def bench(name, ours, peer_name, peer, prep, goal, ours_env=None, check=None):
    if ONLY and not re.search(ONLY, name):
        return
    env = dict(os.environ, **(ours_env or {}))
    base = ours.replace(D, B, 1) if B and D in ours else ours.replace(V, BV, 1) if BV and V in ours else None
    o, b, p = [], [], []
    # One unmeasured round first (page cache, dentries), then alternating runs: (base,) ours, peer.
    prepare(prep); run(ours, env)
    if check and subprocess.run(["bash", "-c", check]).returncode != 0:
        sys.exit(f"wrong output of: {ours}")
    prepare(prep); run(peer)
    for _ in range(RUNS):
        if base:
            prepare(prep); b.append(run(base, env))
        prepare(prep); o.append(run(ours, env))
        prepare(prep); p.append(run(peer))
    med = lambda xs, i: statistics.median(x[i] for x in xs)
    # A command that prints no engine time (the vexlo binary itself) counts its whole run.
    eng = lambda x: x[3] if x[3] is not None else x[0]
    ow, pw, oc, pc = med(o, 0), med(p, 0), med(o, 1), med(p, 1)
    oe = statistics.median(eng(x) for x in o)
    orss, prss = max(x[2] for x in o), max(x[2] for x in p)
    be = statistics.median(eng(x) for x in b) if b else None
    rows.append((name, peer_name, oe, ow, pw, goal, orss, prss, be))
    before = f"  before {be:7.3f} s ratio {be / pw:5.2f}" if b else ""
    print(f"  {name:<30} engine {oe:7.3f} s (process {ow:7.3f} s)  {peer_name:<6} {pw:7.3f} s  "
          f"ratio {oe / pw:5.2f} (goal <= {goal:.2f}; process {ow / pw:5.2f}, cpu {oc / pc if pc else float('nan'):5.2f})  "
          f"peak RSS {orss / 1024:5.1f} / {prss / 1024:5.1f} MB{before}", flush=True)

print(f"== medians of {RUNS} alternating runs (ours, peer, ...); ratio = vexlo time / peer time")
start = []
for _ in range(5):
    prepare("touch e; rm -f e2")
    start.append(run(f"{D} copy e e2"))
print(f"  (driver process for an empty file: {statistics.median(x[0] for x in start):.3f} s, "
      f"of it the operation {statistics.median(x[3] for x in start):.3f} s: the rest is start-up)")

# Throughput goals ">= 0.8x cp" and ">= 0.95x cp" are time ratios <= 1/0.8 = 1.25 and <= 1/0.95.
SAME = "cmp -s big out"
bench("copy 1 GiB buffered", f"{D} copy big out", "cp", "cp big out", "rm -f out; sync", 1 / 0.8, check=SAME)
bench("copy 1 GiB system", f"{D} copy --system big out", "cp", "cp big out", "rm -f out; sync", 1 / 0.95,
      check=SAME)
# The floor of the buffered copy's block rule: nothing but copy_file_range in 32 KB blocks; then the
# same calls overlapped (two threads taking the next block with explicit offsets), one worker
# keeping the next block in flight while the main thread follows the blocks in order (the pipelined
# form of the routine), two such workers, the blocks as io_uring splices 64 blocks per system call,
# and 64 KB and 1 MiB calls (what the per-call cost is).
BLOCKS = f"{os.path.dirname(D)}/bench_copy_blocks big out"
for name, args in (("raw 32 KB", "32768"), ("raw 32 KB 2 threads", "32768 2"),
                   ("raw 32 KB worker+follow", "32768 1 follow"), ("raw 32 KB 2 workers+follow", "32768 2 follow"),
                   ("raw 32 KB io_uring", "32768 64 uring"), ("raw 64 KB", "65536"), ("raw 1 MiB", "1048576")):
    bench(f"copy 1 GiB {name}", f"{BLOCKS} {args}", "cp", "cp big out", "rm -f out; sync", 1 / 0.8, check=SAME)
bench("copy small 20,000", f"{D} copy tree copy", "cp -r", "cp -r tree copy", "rm -rf copy; sync", 1.05,
      check="diff -r tree copy")
bench("copy small vs cp -a", f"{D} copy tree copy", "cp -a", "cp -a tree copy", "rm -rf copy; sync", 1.05,
      check="diff -r tree copy")
# The command-line mode as a person runs it: start-up, progress window and all.
bench("copy small, vexlo copy mode", f"{V} copy tree copy", "cp -a", "cp -a tree copy", "rm -rf copy; sync", 1.1,
      check="diff -r tree copy")
if os.environ["CROSS"] == "1":
    bench("xmove 1 GiB to shm", f"{D} move x1 {SHM}/x1", "mv", f"mv x1 {SHM}/x1",
          f"rm -f {SHM}/x1; cp big x1; sync", 1.1)
    bench("xmove small to shm", f"{D} move m1 {SHM}/m2", "mv", f"mv m1 {SHM}/m2",
          f"rm -rf m1 {SHM}/m2; cp -a tree m1; sync", 1.1)
bench("move small same fs", f"{D} move m1 m2", "mv", "mv m1 m2", "rm -rf m1 m2; cp -a tree m1; sync", 1.1)
# The sparse file: only its data is copied. The check (after the unmeasured round) compares the
# copy with cmp and prints its allocated blocks beside those of cp's copy on the same file system.
SG = os.environ["SPARSE_GIB"]
def sparse_check(copy, reference, source="sparse"):
    return (f"cmp -s {source} {copy} && echo \"    blocks of 512 bytes: ours $(stat -c %b {copy}), "
            f"cp's $(stat -c %b {reference}), size $(stat -c %s {copy})\" && "
            f"[ $(stat -c %b {copy}) -le $(( $(stat -c %b {reference}) * 2 + 128 )) ]")
bench(f"copy {SG} GiB sparse buffered", f"{D} copy sparse out", "cp", "cp --sparse=auto sparse out", "rm -f out; sync",
      1.25, check=sparse_check("out", "sparse.cp"))
bench(f"copy {SG} GiB sparse system", f"{D} copy --system sparse out", "cp", "cp --sparse=auto sparse out",
      "rm -f out; sync", 1.25, check=sparse_check("out", "sparse.cp"))
if os.environ["CROSS"] == "1":
    bench(f"xmove {SG} GiB sparse to shm", f"{D} move s1 {SHM}/s1", "mv", f"mv s1 {SHM}/s1",
          f"rm -f {SHM}/s1; cp --sparse=always sparse s1; sync", 1.1,
          check=sparse_check(f"{SHM}/s1", f"{SHM}/sparse.cp"))
    bench(f"xmove {SG} GiB sparse from shm", f"{D} move {SHM}/s1 s1", "mv", f"mv {SHM}/s1 s1",
          f"rm -f s1; cp --sparse=always sparse {SHM}/s1; sync", 1.1, check=sparse_check("s1", "sparse.cp"))
bench("delete small 20,000", f"{D} del d1", "rm -rf", "rm -rf d1", "rm -rf d1; cp -a tree d1; sync", 1.0,
      {"VEXLO_ANSWERS": "1"})
bench("delete 100,000", f"{D} del d2", "rm -rf", "rm -rf d2", "rm -rf d2; cp -a tree100k d2; sync", 1.0,
      {"VEXLO_ANSWERS": "1"})

print("\n| benchmark | peer | ratio before | ratio (engine) | ratio (process) | goal | vexlo engine s | peer s | peak RSS vexlo / peer MB |")
print("|---|---|---|---|---|---|---|---|---|")
for name, peer, oe, ow, pw, g, orss, prss, be in rows:
    before = f"{be / pw:.2f}" if be is not None else "-"
    print(f"| {name} | {peer} | {before} | {oe / pw:.2f} | {ow / pw:.2f} | <= {g:.2f} | {oe:.3f} | {pw:.3f} | {orss / 1024:.1f} / {prss / 1024:.1f} |")
PY
