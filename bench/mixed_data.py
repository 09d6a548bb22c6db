#!/usr/bin/env python3
# The mixed data of the codec benches: MIB MiB of text-like lines with a quarter of random 64 KiB
# blocks among them (every method gets work of both kinds), the same every time.
# Usage: mixed_data.py MIB OUT
import random, sys

random.seed(1)
n = int(sys.argv[1]) << 20
words = [("w%d" % i) for i in range(5000)]
with open(sys.argv[2], "wb") as f:
    done = 0
    while done < n:
        if random.random() < 0.25:
            b = random.randbytes(65536)
        else:
            b = (" ".join(random.choice(words) for _ in range(12000)) + "\n").encode()[:65536]
        f.write(b)
        done += len(b)
