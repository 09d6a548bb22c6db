#!/usr/bin/env bash
# Many small files and TAR extraction against cp -a and GNU tar, whole processes as a person runs
# them: "vexlo copy" of 20,000 files of 1-16 KB in 200 folders against `cp -a`, `vexlo-arc extract`
# of the same tree as one TAR against `tar -xf`, and beside them the large-file paths (one 2 GiB
# file copied, one 1 GiB entry extracted). Each row runs RUNS rounds (default 7); a round runs the
# base build (when given), this build and the peer, in an order that turns every round, each after
# the same preparation (output removed, sync); every command is pinned to CORES (taskset).
# Printed per command: the median wall time with the lowest and highest (the spread) and the median
# CPU time; per row the ratio of the medians (vexlo / peer, lower is better) for this build and
# the base. The outputs are compared with the peer's once per row (contents by diff -r or cmp;
# names, modes, sizes and the files' modification times by a listing), and the system
# calls of one run of each are counted (strace -f -c; futex calls by perf, at full speed): calls per
# file and futex calls, figures that the machine's load does not move.
# Usage: bench/small_files.sh [build] [base-build|-] [runs] [cores]
# Data is made once and kept in $SMALL_BENCH_DIR (default /var/tmp/vexlo-small-files, about 3.5 GB);
# the outputs go beside it. ONLY=REGEX runs the rows whose name matches. AS_USER=UID runs every
# command as that user (setpriv; for root, whose cp -a and tar also set owners and modes).
set -euo pipefail
BUILD=$(realpath "${1:-$(dirname "$0")/../build}")
BASE=${2:--}
RUNS=${3:-7}
CORES=${4:-0-3}
[ "$BASE" = - ] || BASE=$(realpath "$BASE")
DATA=${SMALL_BENCH_DIR:-/var/tmp/vexlo-small-files}
if [ ! -f "$DATA/.done" ]; then
    rm -rf "$DATA" && mkdir -p "$DATA"
    python3 - "$DATA" <<'PY'
import os, random, sys
random.seed(63)
root = sys.argv[1]
for d in range(200):
    folder = f"{root}/tree/d{d:03}"
    os.makedirs(folder)
    for f in range(100):
        with open(f"{folder}/f{f:03}.dat", "wb") as h:
            h.write(os.urandom(random.randint(1024, 16384)))
PY
    (cd "$DATA" && tar -cf tree.tar tree)
    head -c 2G /dev/urandom > "$DATA/big2g"
    mkdir "$DATA/one" && head -c 1G /dev/urandom > "$DATA/one/big1g" && (cd "$DATA" && tar -cf big1g.tar one) &&
        rm -rf "$DATA/one"
    touch "$DATA/.done"
fi
WORK=$(mktemp -d -p "$(dirname "$DATA")")
trap 'rm -rf "$WORK"' EXIT
AS=""
if [ -n "${AS_USER:-}" ]; then
    AS="setpriv --reuid=$AS_USER --regid=$AS_USER --clear-groups"
    chmod 755 "$WORK" && chown "$AS_USER" "$WORK"
fi
export QT_QPA_PLATFORM=offscreen VEXLO_SAFE=1 VEXLO_HOME="$WORK/home" VEXLO_ANSWERS=
mkdir -p "$WORK/home"
[ -z "$AS" ] || chown -R "$AS_USER" "$WORK/home"
echo "${AS_USER:+as user $AS_USER, }cores $CORES, $RUNS rounds, load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
DATA="$DATA" WORK="$WORK" BUILD="$BUILD" BASE="$BASE" RUNS="$RUNS" CORES="$CORES" ONLY="${ONLY:-}" AS="$AS" AS_USER="${AS_USER:-}" python3 - <<'PY'
import os, re, shlex, statistics, subprocess, sys, time

D, W, B, BASE = os.environ["DATA"], os.environ["WORK"], os.environ["BUILD"], os.environ["BASE"]
RUNS, CORES, ONLY = int(os.environ["RUNS"]), os.environ["CORES"], os.environ["ONLY"]
AS = shlex.split(os.environ["AS"])   # the user every measured command runs as (empty: this one)
OUT = f"{W}/out"

def sh(cmd):
    subprocess.run(["bash", "-c", cmd], check=True)

def timed(cmd):
    """Wall and CPU (user + system) seconds of one run of cmd, pinned."""
    start = time.perf_counter()
    p = subprocess.Popen(["taskset", "-c", CORES] + AS + shlex.split(cmd), stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed ({status}): {cmd}")
    return wall, ru.ru_utime + ru.ru_stime

def syscalls(cmd):
    """Total system calls of one run (strace -f -c)."""
    log = f"{W}/strace.txt"
    subprocess.run(["strace", "-f", "-c", "-o", log] + AS + shlex.split(cmd), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for line in open(log):
        f = line.split()
        if len(f) >= 5 and f[-1] == "total":
            return int(f[3])
    return 0

def futexes(cmd):
    """futex calls of one run at full speed (perf's system call tracepoint: strace slows a run and
    so changes how often its threads meet), or None where perf cannot count them."""
    log = f"{W}/perf.txt"
    r = subprocess.run(["perf", "stat", "-x,", "-o", log, "-e", "syscalls:sys_enter_futex", "--"] + AS +
                       shlex.split(cmd), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode != 0:
        return None
    for line in open(log):
        f = line.split(",")
        if len(f) > 2 and f[2] == "syscalls:sys_enter_futex" and f[0].isdigit():
            return int(f[0])
    return None

def listing(top):
    """Names, kinds, modes, sizes and modification times of a tree's files; names, kinds and modes
    of its folders (the reader's folders keep the time they were made)."""
    out = set()
    for folder, dirs, files in os.walk(top):
        for n in dirs + files:
            p = os.path.join(folder, n)
            st = os.lstat(p)
            rel = os.path.relpath(p, top)
            if os.path.isdir(p):
                out.add((rel, "d", oct(st.st_mode)))
            else:
                out.add((rel, "f", oct(st.st_mode), st.st_size, st.st_mtime_ns))
    return out

def row(name, sides, prep, check, files):
    """sides: [(label, command)], the peer last."""
    if ONLY and not re.search(ONLY, name):
        return
    results = {label: [] for label, _ in sides}
    sh(prep); timed(sides[-1][1])   # one unmeasured run: page cache, dentries
    for r in range(RUNS):
        order = sides[r % len(sides):] + sides[:r % len(sides)]
        for label, cmd in order:
            sh(prep)
            results[label].append(timed(cmd))
    peer = sides[-1][0]
    pw = statistics.median(x[0] for x in results[peer])
    print(f"{name}")
    for label, cmd in sides:
        xs = results[label]
        w = statistics.median(x[0] for x in xs)
        c = statistics.median(x[1] for x in xs)
        ratio = f"  ratio {w / pw:5.2f}" if label != peer else ""
        print(f"  {label:<10} {w * 1000:8.1f} ms  (spread {min(x[0] for x in xs) * 1000:7.1f} - "
              f"{max(x[0] for x in xs) * 1000:7.1f})  cpu {c * 1000:7.1f} ms{ratio}")
    for label, cmd in sides:
        sh(prep)
        if files:
            total = syscalls(cmd)
            sh(prep)
            futex = futexes(cmd)
            print(f"  {label:<10} system calls {total} ({total / files:.1f} per file), futex "
                  f"{'-' if futex is None else futex}")
        if label != peer:
            sh(prep); subprocess.run(AS + shlex.split(cmd), check=True, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            sh(f"mv {OUT} {OUT}.{label}")
    sh(prep); subprocess.run(AS + shlex.split(sides[-1][1]), check=True)
    theirs = listing(OUT) if os.path.isdir(OUT) else None
    for label, cmd in sides[:-1]:
        mine = f"{OUT}.{label}"
        if subprocess.run(["bash", "-c", check.replace("{}", mine)]).returncode != 0:
            sys.exit(f"{label}: the output's contents differ from {peer}'s")
        if theirs is not None and listing(mine) != theirs:
            sys.exit(f"{label}: the output's names, modes or dates differ from {peer}'s")
        sh(f"rm -rf {mine}")
    print(f"  outputs compared with {peer}'s: equal")

def ours(tool):
    sides = []
    if BASE != "-":
        sides.append(("base", f"{BASE}/{tool}"))
    sides.append(("vexlo", f"{B}/{tool}"))
    return sides

copy_prep = f"rm -rf {OUT}; sync"
extract_prep = f"rm -rf {OUT}; mkdir {OUT}; " + (f"chown {os.environ['AS_USER']} {OUT}; " if AS else "") + "sync"
row("copy 20,000 files (vexlo copy / cp -a)",
    [(l, f"{c} copy {D}/tree {OUT}") for l, c in ours("vexlo")] + [("cp -a", f"cp -a {D}/tree {OUT}")],
    copy_prep, f"diff -r {D}/tree {{}}", 20000)
row("extract 20,000 files (vexlo-arc extract / tar -xf)",
    [(l, f"{c} extract {D}/tree.tar {OUT}") for l, c in ours("vexlo-arc")] +
    [("tar -xf", f"tar -xf {D}/tree.tar -C {OUT}")],
    extract_prep, f"diff -r {OUT}/tree {{}}/tree", 20000)
row("copy one 2 GiB file (vexlo copy / cp)",
    [(l, f"{c} copy {D}/big2g {OUT}") for l, c in ours("vexlo")] + [("cp", f"cp {D}/big2g {OUT}")],
    copy_prep, f"cmp {D}/big2g {{}}", 0)
row("extract one 1 GiB entry (vexlo-arc extract / tar -xf)",
    [(l, f"{c} extract {D}/big1g.tar {OUT}") for l, c in ours("vexlo-arc")] +
    [("tar -xf", f"tar -xf {D}/big1g.tar -C {OUT}")],
    extract_prep, f"cmp {OUT}/one/big1g {{}}/one/big1g", 0)
PY
