#!/usr/bin/env python3
"""Runs one command (output discarded) and prints its wall time in microseconds and its peak
resident size in kilobytes: "MICROSECONDS KB". The command runs under /usr/bin/time, which reports
the peak (a child forked by this helper would carry the helper's own size over its exec); the
clock covers spawning /usr/bin/time to its end, so every command pays the same small cost and the
start of this helper is not counted. Used by the start-up and panel benchmarks."""
import os, subprocess, sys, tempfile, time

with tempfile.NamedTemporaryFile("r") as rss:
    start = time.perf_counter_ns()
    code = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", rss.name] + sys.argv[1:],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter_ns() - start
    lines = [l for l in rss.read().splitlines() if l.strip().isdigit()]
print(elapsed // 1000, lines[-1] if lines else 0)
sys.exit(0 if code == 0 else 1)
