#!/usr/bin/python3
"""Staging a 100 MB launcher payload as a self-update does, beside cp, openssl dgst, tar and sync doing the same.

Writes a launcher payload (a gzip-compressed tar of about 100 MB: an
AppImage-like file whose bytes compress as a program's do, and some small
files) into a local overlay folder, then stages it in rounds, one run of
each contender per round in turn, into the same file system:

- ours: self_update_staging_bench streams the payload from the overlay
  into the staging folder (its size counted, hashed as it is written,
  synced), then unpacks it into the staging generation (every file written
  as it is read, the tree synced), one thread, as apply_self_update does;
- scripted: the same as a careful user would script it, one thing at a
  time as ours: `cp` of the payload, `openssl dgst -sha256` of it (checked),
  `sync` of it, `tar -xzf` into a folder, `sync` of every file and folder
  of the tree.

Reports the median wall and CPU seconds (user + system of the processes
each run waited for) and the medians of the per-round ratios ours /
scripted with their spread (goal: wall at most 1.1x). A report, never
pass/fail.

    scripts/build bench
    /usr/bin/python3 bench/self_update_staging_bench.py build/bench/bench [--megabytes M] [--runs R]
"""
import argparse
import hashlib
import io
import os
import shutil
import sys
import tarfile
import tempfile

from install_release_bench import run
from paired_samples import file_system_of, ours_beside_scripted, rounds


def write_payload(path, total_bytes):
    """A gzip tar of about total_bytes uncompressed: half random, half
    repetitive, as a program compresses."""
    block = os.urandom(1 << 20)
    body = bytearray()
    while len(body) < total_bytes:
        body += block[: 1 << 19] + bytes(range(256)) * 2048
    body = bytes(body[:total_bytes])
    with tarfile.open(path, "w:gz", compresslevel=6) as tar:
        def add(name, data):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o755
            tar.addfile(info, io.BytesIO(data))

        add("tamctl.AppImage", body)
        add("build-identity.json", b'{"schema":1}')
        for i in range(200):
            add(f"share/doc/{i}.txt", (f"line {i}\n" * 200).encode())
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench_dir", help="build/bench/bench, holding self_update_staging_bench")
    parser.add_argument("--megabytes", type=int, default=100)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    for tool in ("openssl", "cp", "sync", "tar", "find", "xargs"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed")

    work = tempfile.mkdtemp(prefix="self-update-staging-bench-", dir=os.environ.get("BENCH_TMPDIR"))
    try:
        overlay = os.path.join(work, "overlay")
        os.makedirs(overlay)
        payload = os.path.join(overlay, "payload.tar.gz")
        digest = write_payload(payload, args.megabytes * 1_000_000)
        size = os.path.getsize(payload)
        with open(payload, "rb") as f:  # into the page cache for both
            while f.read(1 << 20):
                pass

        def ours():
            staging = os.path.join(work, "staging")
            os.makedirs(staging)
            try:
                run([os.path.join(args.bench_dir, "self_update_staging_bench"), overlay, "payload.tar.gz", str(size),
                     digest, staging])
            finally:
                shutil.rmtree(staging, ignore_errors=True)

        def scripted():
            staging = os.path.join(work, "staging")
            generation = os.path.join(staging, "generation")
            os.makedirs(generation)
            try:
                staged = os.path.join(staging, "payload.tmp")
                run(["cp", payload, staged])
                if run(["openssl", "dgst", "-sha256", "-r", staged]).split()[0] != digest:
                    sys.exit("openssl found another digest")
                run(["sync", staged])
                run(["tar", "-xzf", staged, "-C", generation])
                run(["sh", "-c", 'find "$1" -print0 | xargs -0 sync', "sh", generation])
                run(["sync", staging])
            finally:
                shutil.rmtree(staging, ignore_errors=True)

        wall, cpu = rounds({"ours": ours, "scripted": scripted}, args.runs)
        where = file_system_of(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"staging of a {size}-byte launcher payload from a local folder, {args.runs} rounds on {where}")
    labels = {"ours": "self-update staging", "scripted": "cp + openssl dgst + sync + tar -xzf + sync each"}
    print(ours_beside_scripted(labels, wall, cpu, 1.1))


if __name__ == "__main__":
    main()
