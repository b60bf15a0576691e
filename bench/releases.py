#!/usr/bin/env python3
"""Releases of a program for the partial download benchmark (bench/partial.sh), seeded, so the same
bytes come out on every machine and every run.

    releases.py next SRC DST PERCENT SEED [--scattered]
                                             DST: a copy of SRC with about PERCENT % of its bytes
                                             changed: 60 % of them in files rewritten, 25 % in files
                                             added, 15 % in files removed; --scattered rewrites files
                                             picked anywhere instead, and adds and removes none
    releases.py pack DIR TOP OUT             OUT: the files of DIR in a ZIP below the top folder TOP,
                                             in the order of their paths, deflated

A release changes what one part of the program is made of, not a file here and there: the files
rewritten lie together in one or two folders, the new ones in a folder of their own, so they lie
together in the archive too, as a component of a real program does.
"""
import os
import random
import shutil
import sys
import zipfile


def files_below(root):
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            found.append((os.path.relpath(path, root).replace(os.sep, "/"), os.path.getsize(path)))
    return sorted(found)


def scattered_release(src, dst, percent, seed):
    """Files rewritten one here, one there: the worst case for joining parts into requests."""
    rng = random.Random(seed)
    shutil.rmtree(dst, ignore_errors=True)
    shutil.copytree(src, dst)
    files = [f for f in files_below(dst) if f[0].startswith("dir")]
    budget = sum(size for _, size in files) * percent / 100
    for name, size in rng.sample(files, len(files)):
        if budget <= 0:
            return
        with open(os.path.join(dst, name), "wb") as f:
            f.write(rng.randbytes(size))
        budget -= size


def next_release(src, dst, percent, seed):
    rng = random.Random(seed)
    shutil.rmtree(dst, ignore_errors=True)
    shutil.copytree(src, dst)
    files = [f for f in files_below(dst) if f[0].startswith("dir")]
    total = sum(size for _, size in files)
    budget = total * percent / 100
    folders = sorted({name.split("/")[0] for name, _ in files})

    def take(share, action):
        left = budget * share
        for folder in rng.sample(folders, len(folders)):
            for name, size in files:
                if left <= 0:
                    return
                path = os.path.join(dst, name)
                if name.startswith(folder + "/") and os.path.exists(path):
                    action(path, size)
                    left -= size

    rewritten = []

    def rewrite(path, size):
        with open(path, "wb") as f:
            f.write(rng.randbytes(size))
        rewritten.append(path)

    take(0.60, rewrite)
    # The new files: one folder of their own.
    added, number = 0, 0
    new_folder = os.path.join(dst, f"dir{len(folders):02d}", "added")
    os.makedirs(new_folder, exist_ok=True)
    while added < budget * 0.25:
        size = int(rng.expovariate(1 / 100_000)) + 100
        with open(os.path.join(new_folder, f"new{seed:03d}-{number:04d}.bin"), "wb") as f:
            f.write(rng.randbytes(size))
        added += size
        number += 1

    def remove(path, size):
        if path not in rewritten:
            os.remove(path)

    take(0.15, remove)


def pack(folder, top, out):
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        for name, _ in files_below(folder):
            archive.write(os.path.join(folder, name), f"{top}/{name}")


if __name__ == "__main__":
    if sys.argv[1] == "next":
        make = scattered_release if sys.argv[6:] == ["--scattered"] else next_release
        make(sys.argv[2], sys.argv[3], float(sys.argv[4]), int(sys.argv[5]))
    elif sys.argv[1] == "pack":
        pack(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)
