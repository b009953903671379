#!/usr/bin/python3
"""verify_files over an installed generation, beside `openssl dgst -sha256`.

Builds an install root with one channel whose active generation holds 2,000
files and 1 GB in all (sizes spread from a few bytes to a few MB, in nested
directories), with its cached manifest, receipt, completion record and
activation record. Reads the files once so every contender finds them in the
page cache, then runs each in rounds, one run of each per round in a
rotating order, every one timed as a whole process:
  - verify_files (run_verify_files: walk, hash in parallel, compare);
  - `openssl dgst -sha256` once over all files (one thread);
  - `find . -type f -print0 | xargs -0 -P8 -n 50 openssl dgst -sha256`.
Reports the median seconds and the medians of the per-round ratios with
their spread (goal: at least 5x the one-thread run on 8 cores, and no
slower than the parallel pipeline). A report, never pass/fail.

    scripts/build bench
    /usr/bin/python3 bench/verify_files_bench.py build/bench/bench/verify_files_bench [--files N] [--megabytes M]
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import subprocess
import tempfile
import time

from paired_samples import in_turn, median_line, ratio_line

GAME, CHANNEL, SEQUENCE = "tamsel", "live", 40


def build_generation(gen_dir, files, total_bytes):
    rng = random.Random(2024)
    weights = [rng.random() ** 2 + 0.001 for _ in range(files)]
    scale = total_bytes / sum(weights)
    sizes = [max(1, int(w * scale)) for w in weights]
    sizes[-1] += total_bytes - sum(sizes)
    chunk = os.urandom(1 << 20)
    artifacts = []
    for i, size in enumerate(sizes):
        # Short names and URLs: 2,000 artifacts must fit the 262,144-byte
        # bound of a signed manifest.
        relative = f"{i % 17}/{i}"
        path = os.path.join(gen_dir, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        digest = hashlib.sha256()
        with open(path, "wb") as out:
            left = size
            while left:
                piece = chunk[(i * 7919) % 4096:][:left]
                out.write(piece)
                digest.update(piece)
                left -= len(piece)
        artifacts.append({"name": relative, "url": f"https://c/{i}",
                          "sha256": digest.hexdigest(), "size": size})
    return artifacts


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def build_root(root, files, total_bytes):
    channel = os.path.join(root, GAME, CHANNEL)
    staging = os.path.join(root, "staging-gen")
    artifacts = build_generation(staging, files, total_bytes)
    manifest = compact({
        "schema": 1, "purpose": "game-manifest", "game": GAME, "channel": CHANNEL, "flavor": "public",
        "release_sequence": SEQUENCE, "not_after": 4102444800, "key_id": "k1",
        "news": {"feed_url": "https://news.example/feed.json"},
        "platforms": [{"os": "linux", "arch": "x86_64", "main_class": "a.Main", "artifacts": artifacts,
                       "runtime": {"version": "17.0.9", "url": "https://cdn.example/jre.tar.gz",
                                   "sha256": "c" * 64, "size": 1, "files": []}}]}).encode()
    assert len(manifest) <= 262_144, f"the manifest of {len(manifest)} bytes exceeds the signed bound"
    digest = hashlib.sha256(manifest).hexdigest()
    os.makedirs(os.path.join(channel, "manifests"))
    with open(os.path.join(channel, "manifests", digest + ".json"), "wb") as out:
        out.write(manifest)
    with open(os.path.join(channel, "manifests", digest + ".receipt.json"), "w") as out:
        out.write(compact({"schema": 1, "game": GAME, "channel": CHANNEL, "release_sequence": SEQUENCE,
                           "manifest_digest": digest, "key_id": "k1", "anchor_version": 1}))
    os.makedirs(os.path.join(channel, "versions", digest))
    gen_dir = os.path.join(channel, "versions", digest, "1")
    os.rename(staging, gen_dir)
    with open(os.path.join(channel, f"completion-{digest}-1.json"), "w") as out:
        out.write(compact({"digest": digest, "generation": 1, "verified_files": files,
                           "release_sequence": SEQUENCE, "operation_id": "op-bench"}))
    with open(os.path.join(channel, "activation.json"), "w") as out:
        out.write(compact({"active": {"digest": digest, "generation": 1}, "quarantine": {}, "generation": 1}))
    return gen_dir, [a["name"] for a in artifacts]


def timed(args, cwd=None, shell=False):
    start = time.perf_counter()
    subprocess.run(args, cwd=cwd, shell=shell, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tool", help="path of the verify_files_bench executable")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--megabytes", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="verify-files-bench-")
    try:
        total = args.megabytes * 1_000_000
        gen_dir, names = build_root(root, args.files, total)
        timed(["cat"] + names, cwd=gen_dir)  # into the page cache

        def ours():
            # Its whole process, timed from outside as the others are.
            start = time.perf_counter()
            run = subprocess.run([args.tool, root, GAME, CHANNEL], capture_output=True, text=True)
            elapsed = time.perf_counter() - start
            if run.returncode != 0:
                raise SystemExit(f"verify_files_bench failed: {run.stderr.strip()}")
            fields = dict(part.split("=") for part in run.stdout.split())
            assert fields["corrupt"] == "0", run.stdout
            return elapsed

        contenders = {
            "ours": ours,
            "one": lambda: timed(["openssl", "dgst", "-sha256", "-r"] + names, cwd=gen_dir),
            "eight": lambda: timed("find . -type f -print0 | xargs -0 -P8 -n 50 openssl dgst -sha256 -r", cwd=gen_dir,
                                   shell=True),
        }
        seconds = in_turn(contenders, args.runs)
        mb = total / 1e6
        print(f"{args.files} files, {mb:.0f} MB, {os.cpu_count()} processors, {args.runs} rounds, whole processes")
        for name, label in [("ours", "verify_files"), ("one", "openssl dgst, one thread"),
                            ("eight", "find | xargs -P8 openssl dgst")]:
            print(median_line(f"  {label}", seconds[name], "s"))
        print("  " + ratio_line("time, one-thread openssl / verify_files (goal: at least 5 on 8 cores)", seconds["one"],
                                seconds["ours"]))
        print("  " + ratio_line("time, verify_files / xargs -P8 openssl", seconds["ours"], seconds["eight"], 1.0))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
