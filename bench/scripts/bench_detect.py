#!/usr/bin/env python3
"""How often flosk calls this machine's own files "not a packed file".

The format has no header, so the library decides that an input is not packed when the
damage lies within its first codes. Over files that are not packed (documentation,
programs, libraries, licences, images and archives, whatever they are), this prints the
share that `flosk -t` reports as not packed, and lists the exceptions with what flosk
said. A benchmark, not a test: the files are whatever the machine has.

    bench/scripts/bench_detect.py [BUILD_DIR [LIMIT]]
"""
import json
import os
import stat
import subprocess
import sys

build = sys.argv[1] if len(sys.argv) > 1 else "build"
limit = int(sys.argv[2]) if len(sys.argv) > 2 else 6000
flosk = os.path.join(build, "flosk")
roots = ["/usr/share/doc", "/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/share/common-licenses",
         "/usr/share/pixmaps", "/usr/share/icons", "/usr/share/zoneinfo", "/usr/share/man"]

files = []
for root in roots:
    per_root = 0
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            try:
                st = os.lstat(path)
            except OSError:
                continue
            # Regular files with bytes: an empty file is the packed form of the empty file.
            if stat.S_ISREG(st.st_mode) and st.st_size > 0 and os.access(path, os.R_OK):
                files.append(path)
                per_root += 1
            if per_root >= limit // len(roots):
                break
        if per_root >= limit // len(roots):
            break

counts = {}
exceptions = []
for at in range(0, len(files), 500):
    batch = files[at:at + 500]
    done = subprocess.run([flosk, "-t", "--json", "-T", "0", "--"] + batch, capture_output=True)
    for line in done.stdout.decode("utf-8", "surrogateescape").splitlines():
        o = json.loads(line)
        counts[o["status"]] = counts.get(o["status"], 0) + 1
        if o["status"] != "not packed":
            exceptions.append((o["name"], o["status"], o["message"]))

total = sum(counts.values())
share = 100.0 * counts.get("not packed", 0) / total if total else 0.0
print(f"{total} files that are not packed, under {', '.join(roots)}")
for status, n in sorted(counts.items()):
    print(f"  {status:12} {n}")
print(f"reported not packed: {share:.2f} % (goal: at least 99.9 %)")
for name, status, message in exceptions:
    print(f"  exception: {name}: {status}: {message}")
