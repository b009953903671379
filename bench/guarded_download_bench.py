#!/usr/bin/python3
"""A 1 GiB download: the guarded download beside `curl -o`, and beside `curl -o` + `openssl dgst -sha256` + `sync`.

Starts the tests' loopback HTTP server in a process of its own, serving one
1 GiB body (a pseudo-random 1 MiB block repeated), then downloads it in
rounds, one run of each contender per round, in a rotating order:

- ours: guarded_download_bench stages the body as an install stages an
  artifact: through the guarded client (policy, redirect admission, stall
  timers), hashed while it streams, fsync-ed and moved to its name, and
  refused if size or digest differ;
- curl: `curl -o <file> <url>` (no digest, nothing synced);
- scripted: `curl -o`, then `openssl dgst -sha256 <file>`, then `sync
  <file>`, as a user would script a checked download.

Reports the median wall seconds and CPU seconds (user + system of the
client processes; the server's are not counted), and the medians of the
per-round ratios ours / scripted (goal at most 0.8: the digest overlaps the
transfer) and ours / curl (goal at most 1.2) with their spread. The server
is stopped at the end. A report, never pass/fail.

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

from paired_samples import ratio_line, rounds, wall_and_cpu_lines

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
    parser.add_argument("--runs", type=int, default=5)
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
            run(["sync", out])
        finally:
            os.remove(out)

    try:
        wall, cpu = rounds({"ours": ours, "curl": curl, "scripted": scripted}, args.runs)
    finally:
        server.stdin.close()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(f"download of {size} bytes from the loopback server, {args.runs} rounds")
    labels = {"ours": "guarded download (digest, fsync)", "curl": "curl -o",
              "scripted": "curl -o + openssl dgst + sync"}
    print("\n".join(wall_and_cpu_lines(labels, wall, cpu)))
    print("  " + ratio_line("wall, ours / scripted", wall["ours"], wall["scripted"], 0.8))
    print("  " + ratio_line("wall, ours / curl", wall["ours"], wall["curl"], 1.2))


if __name__ == "__main__":
    main()
