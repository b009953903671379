#!/usr/bin/python3
"""Installing a release from a local folder (`install_update --artifact-dir`), beside a script doing the same work.

Writes a release of 1,600 pseudo-random files (500 MB in all, a few in
subfolders) and its manifest into a folder that mirrors the artifacts' URL
paths, then installs it in rounds, one run of each contender per round in
turn, into the same file system:

- ours: install_release_bench overlay:<folder> runs the install operation
  as `install_update --artifact-dir` does: every file copied into staging,
  hashed while it streams and synced, the generation placed and synced,
  proven again and activated through the journal;
- scripted: the same work as a careful user would script it, four
  processes at a time as ours works on four files: `cp` of every file into
  a staging folder, `openssl dgst -sha256` of each (checked against the
  manifest), `sync` of each file; then the staging folder renamed into
  place, and the parent synced.

Reports the median wall seconds and CPU seconds (user + system of the
processes each run waited for) with their ranges, and the medians of the
per-round ratios ours / scripted with their spread (goal: wall at most
1.0x, CPU at most 1.5x). A report, never pass/fail.

    scripts/build bench
    /usr/bin/python3 bench/install_overlay_bench.py build/bench/bench [--files N] [--megabytes M] [--runs R]
"""
import argparse
import os
import shutil
import sys
import tempfile

from install_release_bench import four_at_a_time, run, scripted_staging, write_manifest, write_release
from paired_samples import file_system_of, ours_beside_scripted, rounds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench_dir", help="build/bench/bench, holding install_release_bench")
    parser.add_argument("--files", type=int, default=1600)
    parser.add_argument("--megabytes", type=int, default=500)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    for tool in ("openssl", "cp", "sync", "xargs"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed")

    work = tempfile.mkdtemp(prefix="install-overlay-bench-", dir=os.environ.get("BENCH_TMPDIR"))
    try:
        release = os.path.join(work, "release")
        artifacts = write_release(release, args.files, args.megabytes * 1_000_000)
        manifest_path = write_manifest(work, artifacts)
        total = sum(a["size"] for a in artifacts)
        # Every contender reads the release from the page cache.
        for a in artifacts:
            with open(os.path.join(release, a["name"]), "rb") as f:
                while f.read(1 << 20):
                    pass

        def ours():
            root = os.path.join(work, "installs")
            try:
                run([os.path.join(args.bench_dir, "install_release_bench"), "overlay:" + release, manifest_path, root])
            finally:
                shutil.rmtree(root, ignore_errors=True)

        def scripted():
            staging = os.path.join(work, "staging")
            generation = os.path.join(work, "generations", "1")
            try:
                # The folders first: four cp making the same one at once
                # would trip over each other.
                for folder in {os.path.dirname(a["name"]) for a in artifacts}:
                    os.makedirs(os.path.join(staging, folder), exist_ok=True)
                four_at_a_time(["cp", "--parents", "-t", staging], [a["name"] for a in artifacts], cwd=release)
                scripted_staging(artifacts, staging, generation)
            finally:
                shutil.rmtree(staging, ignore_errors=True)
                shutil.rmtree(os.path.dirname(generation), ignore_errors=True)

        wall, cpu = rounds({"ours": ours, "scripted": scripted}, args.runs)
        where = file_system_of(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"install of {len(artifacts)} files, {total} bytes, from a local folder, {args.runs} rounds on {where}")
    labels = {"ours": "install operation (overlay)", "scripted": "cp + openssl dgst + sync, 4 at a time, + mv"}
    print(ours_beside_scripted(labels, wall, cpu, 1.0, 1.5))


if __name__ == "__main__":
    main()
