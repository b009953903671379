#!/usr/bin/python3
"""A 1 GiB download: the guarded download beside `curl -o`, and beside `curl -o` + `openssl dgst -sha256` + `sync`.

Starts the tests' loopback HTTP server in a process of its own, serving one
1 GiB body (a pseudo-random 1 MiB block repeated), then downloads it a few
times with each contender, alternating, and keeps each one's best run:

- ours: guarded_download_bench stages the body as an install stages an
  artifact: through the guarded client (policy, redirect admission, stall
  timers), hashed while it streams, fsync-ed and moved to its name, and
  refused if size or digest differ;
- curl: `curl -o <file> <url>` (no digest, nothing synced);
- scripted: `curl -o`, then `openssl dgst -sha256 <file>`, then `sync`, as a
  user would script a checked download.

Reports wall seconds, MB/s and CPU seconds (user + system of the client
processes; the server's are not counted), and the ratios ours/scripted (goal
at most 0.8: the digest overlaps the transfer) and ours/curl (goal at most
1.2). A report, never pass/fail.

    scripts/build bench
    /usr/bin/python3 bench/guarded_download_bench.py build/bench/bench [--mebibytes N] [--runs R]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from paired_samples import timed

TARGET = "/live/artifact.bin"


def run(argv, **kwargs):
    """Runs one process to its end; returns (wall seconds, stdout)."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
    out, err = child.communicate()
    elapsed = time.perf_counter() - start
    if child.returncode != 0:
        sys.exit(f"{argv[0]} failed ({child.returncode}): {err.decode(errors='replace')}")
    return elapsed, out.decode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench_dir", help="build/bench/bench, holding guarded_download_bench and loopback_http_server")
    parser.add_argument("--mebibytes", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    for tool in ("curl", "openssl", "sync"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed")

    server = subprocess.Popen([os.path.join(args.bench_dir, "loopback_http_server"), TARGET, str(1 << 20),
                               str(args.mebibytes)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    fields = dict(part.split("=") for part in server.stdout.readline().decode().split())
    port, sha256 = fields["port"], fields["sha256"]
    size = args.mebibytes << 20
    url = f"http://127.0.0.1:{port}{TARGET}"
    work = tempfile.mkdtemp(prefix="guarded-download-bench-", dir=os.environ.get("BENCH_TMPDIR"))
    ours_tool = os.path.join(args.bench_dir, "guarded_download_bench")

    def ours():
        staging = os.path.join(work, "staging")
        os.mkdir(staging)
        try:
            run([ours_tool, port, TARGET, str(size), sha256, staging])
        finally:
            shutil.rmtree(staging)

    def curl():
        out = os.path.join(work, "curl.bin")
        try:
            run(["curl", "-sS", "--fail", "--noproxy", "*", "-o", out, url])
        finally:
            os.remove(out)

    def scripted():
        out = os.path.join(work, "scripted.bin")
        try:
            run(["curl", "-sS", "--fail", "--noproxy", "*", "-o", out, url])
            _, digest = run(["openssl", "dgst", "-sha256", "-r", out])
            if digest.split()[0] != sha256:
                sys.exit("openssl found another digest")
            run(["sync"])
        finally:
            os.remove(out)

    contenders = {"ours": ours, "curl": curl, "scripted": scripted}
    best = {name: None for name in contenders}
    try:
        for _ in range(args.runs):
            for name, step in contenders.items():
                wall, cpu = timed(step)
                if best[name] is None or wall < best[name][0]:
                    best[name] = (wall, cpu)
    finally:
        server.stdin.close()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(f"download of {size} bytes from the loopback server, best of {args.runs}")
    labels = {"ours": "guarded download (digest, fsync)", "curl": "curl -o",
              "scripted": "curl -o + openssl dgst + sync"}
    for name, (wall, cpu) in best.items():
        print(f"  {labels[name]:34s} {wall:7.3f} s  {size / wall / 1e6:8.1f} MB/s  cpu {cpu:6.3f} s")
    print(f"  ratio ours / scripted: {best['ours'][0] / best['scripted'][0]:.2f} (goal <= 0.8)")
    print(f"  ratio ours / curl:     {best['ours'][0] / best['curl'][0]:.2f} (goal <= 1.2)")


if __name__ == "__main__":
    main()
