#!/usr/bin/env python3
"""Watches a program folder while the updater works on it and prints, once each, the moment (Unix
time in ms) at which the folder first showed a step of the update. The updater's steps leave these
marks, in this order:

    backup        an old entry has left the folder         the backup has begun
    download      a "PACKAGE.zip*.part" file exists        the download has begun
    downloaded    the package file exists                  the download is complete (renamed into place)
    unpacking     the package's top folder exists          the signature is checked, unpacking has begun
    unpacked      the package file is gone again           unpacking has ended
    recorded      the installation record names VERSION    the update is finished

    folder_events.py FOLDER PACKAGE_NAME VERSION   (VERSION as the record writes it: 1,25)

It prints "ready" once it watches, polls every 2 ms, and ends after "recorded" or when killed.
The marks are those of the folder alone, so any build of the updater can be timed this way.
"""
import os
import sys
import time

folder, package, version = sys.argv[1:4]
package_zip = package + ".zip"
record = os.path.join(folder, "ZuRa.Updater.inf")
seen = {}
# The backup moves every old entry but the updater and the uninstaller's files: the first one gone
# marks its start (the backup folder itself may be made under another name and renamed).
kept = {"ZuRa.Updater.exe", "unins000.exe", "unins000.dat"}
old_entries = set(os.listdir(folder)) - kept


def mark(name):
    if name not in seen:
        seen[name] = time.time_ns() // 1_000_000
        print(f"{name} {seen[name]}", flush=True)


print("ready", flush=True)
while "recorded" not in seen:
    try:
        names = os.listdir(folder)
    except OSError:
        names = []
    if names and not old_entries <= set(names):
        mark("backup")
    # The package's own temporary file: the record is written through a ".part" file of its own,
    # also before the backup.
    if any(n.startswith(package_zip) and n.endswith(".part") for n in names):
        mark("download")
    if package_zip in names:
        mark("downloaded")
    if package in names:
        mark("unpacking")
    if "downloaded" in seen and package_zip not in names:
        mark("unpacked")
    if "unpacked" in seen:
        try:
            with open(record, "rb") as f:
                if f"Installed Version={version}".encode() in f.read():
                    mark("recorded")
        except OSError:
            pass
    time.sleep(0.002)
