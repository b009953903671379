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
          of every file it made.

Both trees are compared file by file with the source tree. It reports the
best wall-clock time of each, the peak memory (maximum resident set, by
GNU time) and the ratio (goal: ours within 1.2x of bsdtar's time).
Flushing every file is a step bsdtar does not take: on a disk that makes
the writes wait for the device, so the figures depend on where the
temporary directory lies (TMPDIR; /dev/shm shows the work without the
device). A report, never pass/fail.

    scripts/build bench
    /usr/bin/python3 bench/archive_unpack_bench.py build/bench/bench/archive_unpack_bench [--megabytes M] [--runs N]
"""
import argparse
import filecmp
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time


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


def measured(args, cwd=None):
    """Runs `args` under GNU time, which forks from a small process, so the
    peak resident set is the program's own; (seconds, peak kilobytes)."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *args], cwd=cwd, check=True,
                       stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        return elapsed, int(report.read().split()[-1])


def same_tree(a, b):
    """Whether the trees hold the same names and file contents."""
    compared = filecmp.dircmp(a, b)
    if compared.left_only or compared.right_only or compared.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, compared.common_files, shallow=False)
    return not mismatch and not errors and all(same_tree(os.path.join(a, d), os.path.join(b, d))
                                               for d in compared.common_dirs)


def one_run(tool, archive, work, who):
    staging = tempfile.mkdtemp(prefix=f"{who}-", dir=work)
    shutil.copyfile(archive, os.path.join(staging, "archive.bin"))
    if who == "ours":
        result = measured([tool, staging])
    elif who == "bsdtar":
        result = measured(["bsdtar", "-xf", "archive.bin"], cwd=staging)
    else:
        # bsdtar, then every file it made flushed, as ours flushes each:
        # the price of durability on this device.
        start = time.perf_counter()
        seconds, peak = measured(["bsdtar", "-xf", "archive.bin"], cwd=staging)
        for directory, _, names in os.walk(staging):
            for name in names:
                descriptor = os.open(os.path.join(directory, name), os.O_RDONLY)
                os.fsync(descriptor)
                os.close(descriptor)
        result = (time.perf_counter() - start, peak)
    os.remove(os.path.join(staging, "archive.bin"))
    return result, staging


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tool", help="path of the archive_unpack_bench executable")
    parser.add_argument("--megabytes", type=int, default=200, help="size of the archive (compressed)")
    parser.add_argument("--runs", type=int, default=3)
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

        runs = {"ours": [], "bsdtar": [], "bsdtar+fsync": []}
        for _ in range(args.runs):
            for who in runs:
                result, staging = one_run(args.tool, archive, work, who)
                if not same_tree(os.path.join(source, "jdk-17"), os.path.join(staging, "jdk-17")):
                    print(f"{who} unpacked another tree", file=sys.stderr)
                    return 1
                shutil.rmtree(staging)
                runs[who].append(result)
        best = {who: min(r[0] for r in rs) for who, rs in runs.items()}
        peak = {who: max(r[1] for r in rs) / 1024 for who, rs in runs.items()}
        print(f"best of {args.runs} runs, wall clock around each process, into {work}")
        print(f"archive_unpack_bench {best['ours']:8.3f} s  peak {peak['ours']:7.1f} MiB")
        print(f"bsdtar -xf           {best['bsdtar']:8.3f} s  peak {peak['bsdtar']:7.1f} MiB")
        print(f"  then each file fsync-ed {best['bsdtar+fsync']:8.3f} s")
        print(f"time ratio (ours / bsdtar): {best['ours'] / best['bsdtar']:.2f}  (goal: at most 1.2); "
              f"beside bsdtar with each file flushed: {best['ours'] / best['bsdtar+fsync']:.2f}")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
