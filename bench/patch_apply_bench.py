#!/usr/bin/python3
"""Applying a file-by-file patch to a JAR-like file, beside `bspatch`.

Makes a pair of JAR-like files of about 78 MB (class-like members deflated
at levels 1, 6 and 9, incompressible assets deflated and stored; the new
file with members edited, removed and added) with tests/patch/make_patch.py,
builds the file-by-file patch between them (bsdiff over the inflated
images) and then, a few times each, takes the best of:

  ours     patch_apply_bench: the JAR and the gzip blob read into memory,
           both digests checked, the old ranges inflated, the delta applied,
           the new ranges recompressed byte for byte, the output's digest
           checked and the file written;
  bspatch  the same delta in bsdiff's own format (bzip2 blocks) applied by
           `bspatch` to the inflated old image: the delta work alone, with
           no inflating, recompressing or digest checking.

  reference the same work as ours on one thread, from standard parts: the
           blob gunzipped and the container's ranges read, the old ranges
           inflated (Python's zlib), `bspatch` run on the inflated image
           with the classic delta, the new ranges recompressed (zlib), the
           three digests (blob, base, output; OpenSSL through hashlib) and
           the output written.

All run as child processes, in rounds (one of each per round, back to
back); the time is the wall clock around each run and the peak memory its
maximum resident set (GNU time). Every output is checked byte for byte
against the file it must reproduce. It reports medians with their ranges
and the ratios of medians with the spread of the per-round ratios (goal:
peak memory at most 1.2x bspatch's; time below the reference's). A
report, never pass/fail.

    scripts/build bench
    /usr/bin/python3 bench/patch_apply_bench.py build/bench/bench/patch_apply_bench [--megabytes M] [--runs N]
        [--keep DIR]   (making the fixture takes minutes: bsdiff sorts the whole old image)
"""
import argparse
import gzip
import hashlib
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from paired_samples import measured, median_line, ratio_line

MAKE_PATCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "patch", "make_patch.py")


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def same_file(a, b):
    return os.path.getsize(a) == os.path.getsize(b) and sha256_of(a) == sha256_of(b)


def make_fixture(work, megabytes, seed):
    """old.jar, new.jar and the patch between them in `work`; make_patch.py's summary."""
    os.makedirs(work, exist_ok=True)
    # make_patch.py counts the members' estimated compressed size; about
    # 800 of its kilobytes make one megabyte of JAR.
    subprocess.run(["/usr/bin/python3", MAKE_PATCH, "jar-pair", work, str(megabytes * 800), str(seed)], check=True)
    return json.loads(subprocess.run(["/usr/bin/python3", MAKE_PATCH, "build", os.path.join(work, "old.jar"),
                                      os.path.join(work, "new.jar"), work],
                                     check=True, capture_output=True, text=True).stdout)


def container_ranges(container):
    """The inflated and the recompressed ranges of a gunzipped container."""
    at = 8 + 4 + 8
    (count,) = struct.unpack_from(">I", container, at)
    at += 4
    inflated = [struct.unpack_from(">QQ", container, at + 16 * i) for i in range(count)]
    at += 16 * count
    (count,) = struct.unpack_from(">I", container, at)
    at += 4
    recompressed = []
    for i in range(count):
        offset, length, _, level, _, nowrap = struct.unpack_from(">QQBBBB", container, at + 20 * i)
        recompressed.append((offset, length, level, nowrap == 1))
    return inflated, recompressed


def replaced(image, ranges, convert):
    """`image` with each (offset, length, ...) range replaced by `convert` of it."""
    pieces, cursor = [], 0
    for offset, length, *settings in ranges:
        pieces.append(image[cursor:offset])
        pieces.append(convert(image[offset:offset + length], *settings))
        cursor = offset + length
    pieces.append(image[cursor:])
    return b"".join(pieces)


def deflated(data, level, raw):
    encoder = zlib.compressobj(level, zlib.DEFLATED, -15 if raw else 15, 8, zlib.Z_DEFAULT_STRATEGY)
    return encoder.compress(data) + encoder.flush()


def reference(base_path, blob_path, classic, output, scratch):
    """The same-work reference, on this one thread (bspatch a child)."""
    with open(blob_path, "rb") as f:
        blob = f.read()
    with open(base_path, "rb") as f:
        base = f.read()
    digests = [hashlib.sha256(blob).hexdigest(), hashlib.sha256(base).hexdigest()]
    inflated, recompressed = container_ranges(gzip.decompress(blob))
    old_image = replaced(base, inflated, lambda data: zlib.decompressobj(-15).decompress(data))
    del base
    old_path, new_path = os.path.join(scratch, "reference.old"), os.path.join(scratch, "reference.new")
    with open(old_path, "wb") as f:
        f.write(old_image)
    del old_image
    subprocess.run(["bspatch", old_path, new_path, classic], check=True)
    with open(new_path, "rb") as f:
        new_image = f.read()
    out = replaced(new_image, recompressed, deflated)
    digests.append(hashlib.sha256(out).hexdigest())
    with open(output, "wb") as f:
        f.write(out)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tool", help="path of the patch_apply_bench executable")
    parser.add_argument("--megabytes", type=int, default=78)
    parser.add_argument("--runs", type=int, default=5, help="rounds, one run of each per round")
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--keep", metavar="DIR",
                        help="make the fixture in DIR and keep it; a fixture already there is used again")
    parser.add_argument("--reference", nargs=5, metavar=("BASE", "BLOB", "CLASSIC", "OUTPUT", "SCRATCH"),
                        help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.reference:
        return reference(*args.reference)

    work = args.keep or tempfile.mkdtemp(prefix="patch-apply-bench-")
    try:
        started = time.perf_counter()
        summary = os.path.join(work, "summary.json")
        if os.path.exists(summary):
            with open(summary) as f:
                made = json.load(f)
        else:
            made = make_fixture(work, args.megabytes, args.seed)
            with open(summary, "w") as f:
                json.dump(made, f)
        print(f"fixture ready in {time.perf_counter() - started:.0f} s")
        old_jar, new_jar = os.path.join(work, "old.jar"), os.path.join(work, "new.jar")
        blob, classic = os.path.join(work, "patch.gz"), os.path.join(work, "classic.bsdiff")
        ours_out, theirs_out = os.path.join(work, "ours.out"), os.path.join(work, "bspatch.out")
        ours_args = [args.tool, old_jar, blob, ours_out, sha256_of(blob), sha256_of(old_jar),
                     str(os.path.getsize(new_jar)), sha256_of(new_jar)]
        theirs_args = ["bspatch", os.path.join(work, "old.image"), theirs_out, classic]

        reference_out = os.path.join(work, "reference.out")
        reference_args = ["/usr/bin/python3", os.path.abspath(__file__), args.tool, "--reference", old_jar, blob,
                          classic, reference_out, work]
        runs = {"ours": [], "bspatch": [], "reference": []}
        for _ in range(args.runs):
            runs["ours"].append(measured(ours_args))
            runs["bspatch"].append(measured(theirs_args))
            runs["reference"].append(measured(reference_args))
        if (not same_file(ours_out, new_jar) or not same_file(reference_out, new_jar)
                or not same_file(theirs_out, os.path.join(work, "new.image"))):
            print("an output differs from the file it must reproduce", file=sys.stderr)
            return 1

        mb = lambda path: os.path.getsize(path) / 1e6
        print(f"old.jar {mb(old_jar):.1f} MB, new.jar {mb(new_jar):.1f} MB; images {made['old_image'] / 1e6:.1f} MB "
              f"and {made['new_image'] / 1e6:.1f} MB; {made['uncompression']} inflated and {made['recompression']} "
              f"recompressed ranges (levels {made['levels']}); patch.gz {mb(blob):.1f} MB, "
              f"classic bsdiff {mb(classic):.1f} MB")
        seconds = {who: [r[0] for r in rs] for who, rs in runs.items()}
        peak = {who: [r[1] / 1024 for r in rs] for who, rs in runs.items()}
        inside = [float(dict(f.split("=") for f in r[2].split())["seconds"]) for r in runs["ours"]]
        print(f"{args.runs} rounds; wall clock around each process; peak = maximum resident set")
        for who, name in (("ours", "patch_apply_bench"), ("bspatch", "bspatch"), ("reference", "same-work reference")):
            print(median_line(name, seconds[who], "s") + "   " + median_line("peak", peak[who], "MiB", digits=1))
        print(f"({statistics.median(inside):.3f} s median inside patch_apply_releasing_base)")
        print(ratio_line("peak memory, ours / bspatch", peak["ours"], peak["bspatch"], 1.2))
        print(ratio_line("time, ours / bspatch", seconds["ours"], seconds["bspatch"]))
        print(ratio_line("time, ours / same-work reference", seconds["ours"], seconds["reference"]))
        print(ratio_line("peak memory, ours / same-work reference", peak["ours"], peak["reference"]))
        return 0
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
