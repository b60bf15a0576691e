#!/usr/bin/env python3
"""Writes the benchmarks' seeded mix of files below a folder: about 2,000 files in 40 x 7 folders,
two thirds text-like (they compress), one third random (they do not), sizes drawn around 100 kB,
about 200 MB in all. The same seed gives the same bytes on every machine and every run.

    seeded_files.py FOLDER
"""
import os
import random
import sys

root = sys.argv[1]
rng = random.Random(20251215)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(5000)]
total = 0
for i in range(2000):
    folder = os.path.join(root, f"dir{i % 40:02d}", f"sub{i % 7}")
    os.makedirs(folder, exist_ok=True)
    size = int(rng.expovariate(1 / 100_000)) + 100
    if i % 3 == 2:
        data = rng.randbytes(size)
        name = f"blob{i:04d}.bin"
    else:
        text = []
        length = 0
        while length < size:
            line = " ".join(rng.choices(words, k=rng.randint(4, 14))) + "\n"
            text.append(line)
            length += len(line)
        data = "".join(text).encode()[:size]
        name = f"text{i:04d}.txt"
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    total += len(data)
print(f"2000 files, {total / 1e6:.0f} MB of content")
