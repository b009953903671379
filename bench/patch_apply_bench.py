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

Both run as child processes; the time is the wall clock around each run and
the peak memory its maximum resident set (GNU time). Both outputs are checked
byte for byte against the files they must reproduce. It reports the ratios
(goal: time within 1.2x of bspatch's, peak memory within 1.5x). A report,
never pass/fail.

    scripts/build bench
    /usr/bin/python3 bench/patch_apply_bench.py build/bench/bench/patch_apply_bench [--megabytes M] [--runs N]
        [--keep DIR]   (making the fixture takes minutes: bsdiff sorts the whole old image)
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

MAKE_PATCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "patch", "make_patch.py")


def measured(args):
    """Runs `args` under GNU time, which forks from a small process, so the
    peak resident set is the program's own; (seconds, peak kilobytes, stdout)."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        out = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *args], check=True,
                             capture_output=True, text=True).stdout
        elapsed = time.perf_counter() - start
        return elapsed, int(report.read().split()[-1]), out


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tool", help="path of the patch_apply_bench executable")
    parser.add_argument("--megabytes", type=int, default=78)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--keep", metavar="DIR",
                        help="make the fixture in DIR and keep it; a fixture already there is used again")
    args = parser.parse_args()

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

        ours_runs, theirs_runs = [], []
        for _ in range(args.runs):
            ours_runs.append(measured(ours_args))
            theirs_runs.append(measured(theirs_args))
        if not same_file(ours_out, new_jar) or not same_file(theirs_out, os.path.join(work, "new.image")):
            print("an output differs from the file it must reproduce", file=sys.stderr)
            return 1

        mb = lambda path: os.path.getsize(path) / 1e6
        print(f"old.jar {mb(old_jar):.1f} MB, new.jar {mb(new_jar):.1f} MB; images {made['old_image'] / 1e6:.1f} MB "
              f"and {made['new_image'] / 1e6:.1f} MB; {made['uncompression']} inflated and {made['recompression']} "
              f"recompressed ranges (levels {made['levels']}); patch.gz {mb(blob):.1f} MB, "
              f"classic bsdiff {mb(classic):.1f} MB")
        ours_best = min(r[0] for r in ours_runs)
        theirs_best = min(r[0] for r in theirs_runs)
        ours_peak = max(r[1] for r in ours_runs) / 1024
        theirs_peak = max(r[1] for r in theirs_runs) / 1024
        inside = min(float(dict(f.split("=") for f in r[2].split())["seconds"]) for r in ours_runs)
        print(f"best of {args.runs} runs, wall clock around each process; peak = maximum resident set")
        print(f"patch_apply_bench {ours_best:8.3f} s  peak {ours_peak:8.1f} MiB  "
              f"({inside:.3f} s inside patch_apply_file_by_file)")
        print(f"bspatch           {theirs_best:8.3f} s  peak {theirs_peak:8.1f} MiB")
        print(f"time ratio (ours / bspatch): {ours_best / theirs_best:.2f}  (goal: at most 1.2)")
        print(f"peak memory ratio (ours / bspatch): {ours_peak / theirs_peak:.2f}  (goal: at most 1.5)")
        return 0
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
