#!/usr/bin/env python3
"""Watches a program folder, and the managed program's processes, while the updater works on it and
prints, once each, the moment (Unix time in ms) at which a step of the update first showed:

    download      the kept download ZuRa.Updater.download, or the package file, exists
    downloaded    the package file ZuRa.Updater.package exists: the whole download is done and checked
    staging       the staging folder ZuRa.Updater.staging exists: the new installation is being built
                  (unpacked from the package, or read in the pieces that changed)
    stopped       the managed program that ran from the folder has ended (its process is gone)
    backup        an old entry has left the folder              the swap has begun
    recorded      the installation record names VERSION        the new files are in place
    started       a new process of the folder's managed program runs

    folder_events.py FOLDER VERSION PROGRAM_PID   (VERSION as the record writes it: 1,25; PROGRAM_PID
                                                   the running managed program's Unix process, or 0)

It prints "ready" once it watches, "started-pid PID" with the new program's process, polls every
2 ms, and ends after "started" (or when killed). The marks are those of the folder and the process
list alone, so any build of the updater can be timed this way. Under Wine a Windows program is a
Unix process whose short name is the first 15 characters of the program's file name and whose
command line names its path.
"""
import os
import sys
import time

folder, version, program_pid = sys.argv[1], sys.argv[2], int(sys.argv[3])
record = os.path.join(folder, "ZuRa.Updater.inf")
kept_download = "ZuRa.Updater.download"
package_file = "ZuRa.Updater.package"
staging_folder = "ZuRa.Updater.staging"
program_comm = "ZuRa program.exe"[:15]
folder_name = os.path.basename(os.path.normpath(folder))
seen = {}
# The backup moves every old entry but the updater and the uninstaller's files: the first one gone
# marks its start (the backup folder itself may be made under another name and renamed).
kept = {"ZuRa.Updater.exe", "unins000.exe", "unins000.dat"}
start_names = set(os.listdir(folder))
old_entries = start_names - kept
known_pids = {int(p) for p in os.listdir("/proc") if p.isdigit()}
new_pids = {}  # processes that appeared since, with when they were first seen


def mark(name):
    if name not in seen:
        seen[name] = time.time_ns() // 1_000_000
        print(f"{name} {seen[name]}", flush=True)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def is_folder_program(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            if f.read().strip() != program_comm:
                return False
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return folder_name.encode() in f.read()
    except OSError:
        return False


print("ready", flush=True)
while "started" not in seen:
    if program_pid and "stopped" not in seen and not alive(program_pid):
        mark("stopped")
    # A new process shows its program's name and command line only once Wine has started it, so
    # each is looked at again for a few seconds.
    now = time.monotonic()
    for pid in {int(p) for p in os.listdir("/proc") if p.isdigit()} - known_pids:
        new_pids.setdefault(pid, now)
    for pid, first_seen in sorted(new_pids.items()):
        if is_folder_program(pid):
            mark("started")
            print(f"started-pid {pid}", flush=True)
            break
        if now - first_seen > 5:
            known_pids.add(pid)
            del new_pids[pid]
    try:
        names = os.listdir(folder)
    except OSError:
        names = []
    if names and not old_entries <= set(names):
        mark("backup")
    if kept_download in names or package_file in names:
        mark("download")
    if package_file in names:
        mark("downloaded")
    if staging_folder in names:
        mark("staging")
    if "backup" in seen and "recorded" not in seen:
        try:
            with open(record, "rb") as f:
                if f"Installed Version={version}".encode() in f.read():
                    mark("recorded")
        except OSError:
            pass
    time.sleep(0.002)
