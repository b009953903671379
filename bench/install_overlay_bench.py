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
- scripted: the same work as a careful user would script it: `cp` of every
  file into a staging folder, `openssl dgst -sha256` of each (checked
  against the manifest), `sync` of each file, the staging folder renamed
  into place, and the parent synced.

Reports the median wall seconds and CPU seconds (user + system of the
processes each run waited for) with their ranges, and the ratios ours /
scripted with the spread of the per-round ratios (goal: wall at most 1.0x,
CPU at most 1.5x). A report, never pass/fail.

    scripts/build bench
    /usr/bin/python3 bench/install_overlay_bench.py build/bench/bench [--files N] [--megabytes M] [--runs R]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from install_release_bench import run, write_manifest, write_release
from paired_samples import file_system_of, median_line, ratio_line, timed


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
                os.makedirs(os.path.dirname(generation))
                run(["cp", "-r", release, staging])
                names = [os.path.join(staging, a["name"]) for a in artifacts]
                digests = {}
                for at in range(0, len(names), 500):
                    for line in run(["openssl", "dgst", "-sha256", "-r"] + names[at:at + 500]).splitlines():
                        digest, path = line.split(" ", 1)
                        digests[path.lstrip("*")] = digest
                for a in artifacts:
                    if digests[os.path.join(staging, a["name"])] != a["sha256"]:
                        sys.exit(f"openssl found another digest for {a['name']}")
                for at in range(0, len(names), 500):
                    run(["sync"] + names[at:at + 500])
                os.rename(staging, generation)
                run(["sync", os.path.dirname(generation)])
            finally:
                shutil.rmtree(staging, ignore_errors=True)
                shutil.rmtree(os.path.dirname(generation), ignore_errors=True)

        contenders = {"ours": ours, "scripted": scripted}
        wall = {name: [] for name in contenders}
        cpu = {name: [] for name in contenders}
        for round_number in range(args.runs):
            order = list(contenders.items())
            if round_number % 2:
                order.reverse()
            for name, step in order:
                w, c = timed(step)
                wall[name].append(w)
                cpu[name].append(c)
        where = file_system_of(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"install of {len(artifacts)} files, {total} bytes, from a local folder, {args.runs} rounds on {where}")
    labels = {"ours": "install operation (overlay)", "scripted": "cp + openssl dgst + sync each + mv"}
    for name in contenders:
        print(median_line(f"  {labels[name]}, wall", wall[name], "s"))
        print(median_line(f"  {labels[name]}, CPU", cpu[name], "s"))
    print("  " + ratio_line("wall, ours / scripted", wall["ours"], wall["scripted"], 1.0))
    print("  " + ratio_line("CPU, ours / scripted", cpu["ours"], cpu["scripted"], 1.5))


if __name__ == "__main__":
    main()
