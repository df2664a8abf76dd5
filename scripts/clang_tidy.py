#!/usr/bin/env python3
"""Runs clang-tidy (checks in .clang-tidy) over the sources of src/ listed in the compile database.

Usage: clang_tidy.py BUILD_DIR [--jobs N] [--clang-tidy PATH] [FILE...]
Fails when any file has a finding or does not parse.
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def sources(build_dir, wanted):
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    src = os.path.join(ROOT, "src") + os.sep
    files = sorted({os.path.realpath(os.path.join(e["directory"], e["file"])) for e in entries})
    files = [f for f in files if f.startswith(src)]
    if wanted:
        chosen = {os.path.realpath(w) for w in wanted}
        files = [f for f in files if f in chosen]
    return files


def run(tidy, build_dir, path):
    cmd = [tidy, "-p", build_dir, "--quiet", path]
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return path, p.returncode, p.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("files", nargs="*")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--clang-tidy", default=shutil.which("clang-tidy-14") or shutil.which("clang-tidy"))
    args = ap.parse_intermixed_args()
    if not args.clang_tidy:
        print("clang-tidy not found")
        return 2
    build_dir = os.path.abspath(args.build_dir)
    files = sources(build_dir, args.files)
    if not files:
        print("no sources of src/ in the compile database")
        return 2
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for path, rc, out in pool.map(lambda f: run(args.clang_tidy, build_dir, f), files):
            if rc != 0:
                failed.append(path)
                sys.stdout.write(out)
    print(f"clang-tidy: {len(files)} files, {len(failed)} with findings")
    for path in failed:
        print("  " + os.path.relpath(path, ROOT))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
