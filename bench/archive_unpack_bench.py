#!/usr/bin/python3
"""Unpacking a runtime-like gzip-tar, beside `bsdtar -xf`.

Makes a tree shaped like a Java runtime (jdk-17/ with bin/, lib/ and a
large lib/modules, legal/ with many small texts, conf/, include/; about
1,500 files whose contents compress as a runtime's do: native code and
class data half random, texts repetitive) and packs it with `tar -czf`
into an archive of about 200 MB. Then, a few times each, into a fresh
directory every time:

  ours    archive_unpack_bench: unpack_runtime_archive over "archive.bin",
          every name checked, every member created new, copied, compared
          with its declared size and flushed to stable storage;
  bsdtar  `bsdtar -xf archive.bin` (no flushing; permissions and times
          applied), and reported beside it the same followed by an fsync
          of every file it made, one at a time and four at a time, as ours (the
          reference of the wall and CPU ratios, CPU counting bsdtar and
          the flushing threads).

Both trees are compared file by file with the source tree. The runs go
in rounds, one of each per round in a rotating order, all into the same
directory; it names the file system they ran on and reports the median
wall-clock time of each with its range, the peak memory (maximum resident
set, by GNU time) and the medians of the per-round ratios with their
spread. The goal is ours at most 1.0x the flushing reference:
flushing every file is a step plain bsdtar does not take, and on a disk it
makes the writes wait for the device, so the figures depend on where the
temporary directory lies (TMPDIR; /dev/shm shows the work without the
device). A report, never pass/fail.

    scripts/build bench
    /usr/bin/python3 bench/archive_unpack_bench.py build/bench/bench/archive_unpack_bench [--megabytes M] [--runs N]
"""
import argparse
import concurrent.futures
import filecmp
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from paired_samples import file_system_of, measured, median_line, ratio_line


def runtime_tree(root, total_bytes):
    """A runtime-like tree under root/jdk-17 of about total_bytes."""
    rng = random.Random(17)
    text = b"".join(b"Licensed under the terms given in the accompanying LEGAL notice, line %d.\n" % i
                    for i in range(2000))

    def contents(size, randomness):
        # Blocks of random bytes among repetitive ones: deflate shrinks the
        # whole to about (1 - randomness) of its size saved.
        out, left = [], size
        while left > 0:
            block = min(left, 64 * 1024)
            out.append(os.urandom(block) if rng.random() < randomness else text[:block])
            left -= block
        return b"".join(out)[:size]

    def spread(count, share):
        """`count` sizes that together make `share` of the tree."""
        weights = [rng.random() + 0.05 for _ in range(count)]
        return [max(1, int(total_bytes * share * w / sum(weights))) for w in weights]

    files = {"release": (b'JAVA_VERSION="17.0.10"\nIMPLEMENTOR="Example"\n', None)}
    files["lib/modules"] = (None, (int(total_bytes * 0.45), 0.7))
    for i, size in enumerate(spread(60, 0.05)):
        files[f"bin/tool{i}"] = (None, (size, 0.9))
    for i, size in enumerate(spread(180, 0.42)):
        files[f"lib/libnative{i}.so"] = (None, (size, 0.9))
    for i, size in enumerate(spread(900, 0.05)):
        files[f"legal/java.module{i % 70}/NOTICE{i}"] = (None, (size, 0.0))
    for i, size in enumerate(spread(200, 0.02)):
        files[f"include/header{i}.h"] = (None, (size, 0.0))
    for i, size in enumerate(spread(100, 0.01)):
        files[f"conf/security/policy{i}.conf"] = (None, (size, 0.0))
    written = 0
    for name, (data, spec) in sorted(files.items()):
        path = os.path.join(root, "jdk-17", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data if data is not None else contents(*spec))
        written += os.path.getsize(path)
    return len(files), written


def same_tree(a, b):
    """Whether the trees hold the same names and file contents."""
    compared = filecmp.dircmp(a, b)
    if compared.left_only or compared.right_only or compared.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, compared.common_files, shallow=False)
    return not mismatch and not errors and all(same_tree(os.path.join(a, d), os.path.join(b, d))
                                               for d in compared.common_dirs)


def fsync_file(path):
    descriptor = os.open(path, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def cpu_seconds():
    """CPU seconds of this process (its fsync threads) and of the children
    it waited for."""
    t = os.times()
    return t.user + t.system + t.children_user + t.children_system


def one_run(tool, archive, work, who):
    staging = tempfile.mkdtemp(prefix=f"{who}-", dir=work)
    shutil.copyfile(archive, os.path.join(staging, "archive.bin"))
    cpu_before = cpu_seconds()
    if who == "ours":
        result = measured([tool, staging])[:2]
    elif who == "bsdtar":
        result = measured(["bsdtar", "-xf", "archive.bin"], cwd=staging)[:2]
    else:
        # bsdtar, then every file it made flushed, as ours flushes each:
        # the price of durability on this device; one file at a time, or
        # four at a time, as ours flushes ("bsdtar+fsync4").
        start = time.perf_counter()
        _, peak, _ = measured(["bsdtar", "-xf", "archive.bin"], cwd=staging)
        paths = [os.path.join(directory, name) for directory, _, names in os.walk(staging) for name in names
                 if name != "archive.bin"]
        if who == "bsdtar+fsync4":
            with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
                list(pool.map(fsync_file, paths))
        else:
            for path in paths:
                fsync_file(path)
        result = (time.perf_counter() - start, peak)
    result = (*result, cpu_seconds() - cpu_before)
    os.remove(os.path.join(staging, "archive.bin"))
    return result, staging


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tool", help="path of the archive_unpack_bench executable")
    parser.add_argument("--megabytes", type=int, default=200, help="size of the archive (compressed)")
    parser.add_argument("--runs", type=int, default=5, help="rounds, one run of each per round")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="archive-unpack-bench-")
    try:
        source = os.path.join(work, "source")
        # The random share makes the archive about 0.72 of the tree.
        count, tree_bytes = runtime_tree(source, int(args.megabytes * 1e6 / 0.72))
        archive = os.path.join(work, "runtime.tar.gz")
        subprocess.run(["tar", "--sort=name", "-C", source, "-czf", archive, "jdk-17"], check=True)
        print(f"tree: {count} files, {tree_bytes / 1e6:.0f} MB; archive {os.path.getsize(archive) / 1e6:.0f} MB "
              f"(tar -czf)")

        runs = {"ours": [], "bsdtar": [], "bsdtar+fsync": [], "bsdtar+fsync4": []}
        order = list(runs)
        for round_number in range(args.runs):
            # A rotating order, so that no contender always follows the
            # same one's writeback.
            for who in order[round_number % len(order):] + order[:round_number % len(order)]:
                result, staging = one_run(args.tool, archive, work, who)
                if not same_tree(os.path.join(source, "jdk-17"), os.path.join(staging, "jdk-17")):
                    print(f"{who} unpacked another tree", file=sys.stderr)
                    return 1
                shutil.rmtree(staging)
                runs[who].append(result)
        seconds = {who: [r[0] for r in rs] for who, rs in runs.items()}
        cpu = {who: [r[2] for r in rs] for who, rs in runs.items()}
        peak = {who: statistics.median(r[1] for r in rs) / 1024 for who, rs in runs.items()}
        print(f"{args.runs} rounds into {work}, on {file_system_of(work)}; wall clock around each process")
        print(median_line("archive_unpack_bench", seconds["ours"], "s") + f"  peak {peak['ours']:7.1f} MiB")
        print(median_line("bsdtar -xf", seconds["bsdtar"], "s") + f"  peak {peak['bsdtar']:7.1f} MiB")
        print(median_line("bsdtar -xf, each file fsync", seconds["bsdtar+fsync"], "s"))
        print(median_line("bsdtar -xf, fsync 4 at a time", seconds["bsdtar+fsync4"], "s"))
        print(ratio_line("ours / (bsdtar -xf, each file fsync-ed)", seconds["ours"], seconds["bsdtar+fsync"], 1.0))
        print(ratio_line("wall, ours / (bsdtar -xf, fsync 4 at a time)", seconds["ours"], seconds["bsdtar+fsync4"],
                         1.0))
        print(ratio_line("CPU, ours / (bsdtar -xf, fsync 4 at a time)", cpu["ours"], cpu["bsdtar+fsync4"], 1.0))
        print(ratio_line("ours / bsdtar -xf (no flushing)", seconds["ours"], seconds["bsdtar"]))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
