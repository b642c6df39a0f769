#!/usr/bin/env python3
"""Compiles the sources of unity batches one by one, with their batch's own compile command
(syntax only): a missing include that the batch hides fails here. Sources of targets built
without unity batches are compiled alone by the build itself and are not checked again.

    check_sources_alone.py BUILD_DIR FILE.cpp...   the named files (paths in the checkout)
    check_sources_alone.py BUILD_DIR --since REV   the .cpp files changed since REV
    check_sources_alone.py BUILD_DIR --recent      those changed by the commits of the six hours
                                                   before the last one, on the first-parent
                                                   line: a working session and what CI has not
                                                   seen (all files where the history is missing)
    check_sources_alone.py BUILD_DIR --all         every batched source

Prints each failing file with its first errors; exits 1 if any failed, 2 on bad arguments.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys


def git(root, *args):
    return subprocess.run(["git", "-C", root, *args], capture_output=True, text=True).stdout.strip()


def batched_sources(build):
    """Maps each source file included by a unity batch to the batch's compile command."""
    database = json.loads(subprocess.run(["ninja", "-C", build, "-t", "compdb"],
                                         capture_output=True, text=True, check=True).stdout)
    sources = {}
    for entry in database:
        unity = os.path.join(entry["directory"], entry["file"])
        if not re.search(r"/Unity/unity_\d+_cxx\.cxx$", unity) or not os.path.exists(unity):
            continue
        words = shlex.split(entry["command"])
        if words and words[0] == "ccache":
            words = words[1:]
        kept, skip = [], False
        for w in words:
            if skip:
                skip = False
                continue
            if w in ("-o", "-c", "-MT", "-MF"):
                skip = True
                continue
            if w == "-MD":
                continue
            kept.append(w)
        with open(unity) as f:
            for m in re.finditer(r'#include "([^"]+\.cpp)"', f.read()):
                sources[os.path.realpath(m.group(1))] = kept
    return sources


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    build = os.path.realpath(sys.argv[1])
    root = git(os.getcwd(), "rev-parse", "--show-toplevel") or os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
    mode = sys.argv[2]
    sources = batched_sources(build)
    if mode == "--all":
        wanted = sorted(sources)
    else:
        if mode == "--recent":
            newest = git(root, "log", "-1", "--format=%ct", "HEAD")
            base = git(root, "rev-list", "-1", "--first-parent", f"--before={int(newest or 0) - 6 * 3600}", "HEAD") if newest else ""
            names = git(root, "diff", "--name-only", "--diff-filter=AM", base, "--", "*.cpp").splitlines() if base else None
        elif mode == "--since":
            names = git(root, "diff", "--name-only", "--diff-filter=AM", sys.argv[3], "--", "*.cpp").splitlines()
        else:
            names = sys.argv[2:]
        if names is None:
            wanted = sorted(sources)
        else:
            wanted = [p for p in (os.path.realpath(os.path.join(root, n)) for n in names) if p in sources]
    print(f"compiling {len(wanted)} batched source files on their own")

    def check(path):
        run = subprocess.run(sources[path] + ["-fsyntax-only", "-O0", path], cwd=build, capture_output=True, text=True)
        if run.returncode == 0:
            return None
        errors = [l for l in run.stderr.splitlines() if "error" in l][:5] or run.stderr.splitlines()[:5]
        return f"== {os.path.relpath(path, root)} does not compile on its own:\n" + "\n".join(errors)

    failed = False
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for report in pool.map(check, wanted):
            if report:
                print(report, flush=True)
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
