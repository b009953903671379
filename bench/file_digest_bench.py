#!/usr/bin/python3
"""Hashing a tree of files: verify_file_digest beside `openssl dgst -sha256`.

Builds a tree of 2,000 files holding 500 MB in all (sizes spread from a few
bytes to about 1 MB, in nested directories), reads it once so that both
contenders find it in the page cache, then hashes it in rounds, one run of
each per round in turn, one thread each, both timed as whole processes.
Checks that both agree on every digest and reports the median times and
the median of the per-round ratios verify_file_digest / openssl with their
spread (the goal: at most 1.1). A report, never pass/fail.

    scripts/build bench
    /usr/bin/python3 bench/file_digest_bench.py build/bench/bench/file_digest_bench [--files N] [--megabytes M]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

from paired_samples import in_turn, median_line, ratio_line


def build_tree(root, files, total_bytes):
    rng = random.Random(2024)
    weights = [rng.random() ** 2 + 0.001 for _ in range(files)]
    scale = total_bytes / sum(weights)
    sizes = [max(1, int(w * scale)) for w in weights]
    sizes[-1] += total_bytes - sum(sizes)
    chunk = os.urandom(1 << 20)
    paths = []
    for i, size in enumerate(sizes):
        relative = os.path.join(f"d{i % 17}", f"e{i % 5}", f"f{i}.bin")
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            left = size
            while left:
                piece = chunk[(i * 7919) % 4096:][:left]
                out.write(piece)
                left -= len(piece)
        paths.append(relative)
    return paths


def run_ours(tool, root, digests=False):
    """Its whole process, timed from outside as openssl's is."""
    args = [tool, root] + (["--digests"] if digests else [])
    start = time.perf_counter()
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout.splitlines()
    elapsed = time.perf_counter() - start
    fields = dict(part.split("=") for part in out[-1].split())
    found = {}
    for line in out[:-1]:
        digest, relative = line.split("  ", 1)
        found[relative] = digest
    return elapsed, int(fields["bytes"]), found


def run_openssl(root, paths, digests=False):
    start = time.perf_counter()
    out = subprocess.run(["openssl", "dgst", "-sha256", "-r"] + paths, cwd=root, check=True,
                         capture_output=True, text=True).stdout
    elapsed = time.perf_counter() - start
    found = {}
    if digests:
        for line in out.splitlines():
            digest, relative = line.split(" *", 1)
            found[relative] = digest
    return elapsed, found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tool", help="path of the file_digest_bench executable")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--megabytes", type=int, default=500)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="file-digest-bench-")
    try:
        total = args.megabytes * 1_000_000
        paths = build_tree(root, args.files, total)
        # Warm the page cache and check that both agree on every file.
        _, bytes_read, ours = run_ours(args.tool, root, digests=True)
        _, theirs = run_openssl(root, paths, digests=True)
        if bytes_read != total or ours != theirs:
            print("the two disagree: bytes", bytes_read, "of", total, file=sys.stderr)
            return 1
        times = in_turn({"ours": lambda: run_ours(args.tool, root)[0], "openssl": lambda: run_openssl(root, paths)[0]},
                        args.runs)
        mb = total / 1e6
        print(f"tree: {args.files} files, {mb:.0f} MB, in the page cache; {args.runs} rounds, one thread each, "
              f"whole processes")
        print(median_line("verify_file_digest", times["ours"], "s"))
        print(median_line("openssl dgst -sha256", times["openssl"], "s"))
        print(ratio_line("time, ours / openssl", times["ours"], times["openssl"], 1.1))
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
