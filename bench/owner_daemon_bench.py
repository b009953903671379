#!/usr/bin/python3
"""The owner daemon's cost, as ratios against a standard floor, in one run.

  bench/owner_daemon_bench.py <tamctl> [--runs N] [--idle-seconds S]

- cold start: `tamctl --root <fresh> --daemon` until its discovery record
  is published and a hello is answered, beside starting /bin/true;
- idle: the owner's CPU time over S seconds (60 by default) of doing
  nothing, and its resident memory at the end.

A warm `tamctl list_games` beside the spawn floor joins once the client
road exists. Reports numbers, never passes or fails.
"""
import argparse
import json
import os
import signal
import socket
import statistics
import subprocess
import tempfile
import time


def spawn_floor(runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(["/bin/true"], check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def answers_hello(record):
    port = int(record["endpoint"].rsplit(":", 1)[1])
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b'{"handshake":"hs1","nonce":"0123456789abcdef0123456789abcdef"}\n')
        return bool(s.makefile("rb").readline())


def start_daemon(tamctl, root):
    """Starts a daemon; returns (process, seconds until ready)."""
    start = time.perf_counter()
    proc = subprocess.Popen([tamctl, "--root", root, "--daemon"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    path = os.path.join(root, "owner-ipc.json")
    while True:
        try:
            with open(path) as f:
                record = json.load(f)
            if record.get("pid") == proc.pid and answers_hello(record):
                return proc, time.perf_counter() - start
        except (OSError, ValueError):
            pass
        if proc.poll() is not None:
            raise SystemExit(f"daemon exited with {proc.returncode} before it was ready")
        time.sleep(0.0005)


def stop_daemon(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=90)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tamctl")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--idle-seconds", type=float, default=60.0)
    args = parser.parse_args()

    floor = spawn_floor(args.runs)
    starts = []
    for _ in range(args.runs):
        with tempfile.TemporaryDirectory() as tmp:
            proc, ready = start_daemon(args.tamctl, os.path.join(tmp, "root"))
            starts.append(ready)
            stop_daemon(proc)
    cold = statistics.median(starts)
    print(f"cold start to ready: {cold * 1e3:.2f} ms median of {args.runs}; "
          f"/bin/true {floor * 1e3:.2f} ms; ratio {cold / floor:.1f}x")

    with tempfile.TemporaryDirectory() as tmp:
        proc, _ = start_daemon(args.tamctl, os.path.join(tmp, "root"))
        before = cpu_seconds(proc.pid)
        time.sleep(args.idle_seconds)
        used = cpu_seconds(proc.pid) - before
        rss = resident_kib(proc.pid)
        stop_daemon(proc)
    print(f"idle owner over {args.idle_seconds:.0f} s: {used * 1e3:.1f} ms CPU "
          f"({100 * used / args.idle_seconds:.3f}% of one core); resident {rss / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
