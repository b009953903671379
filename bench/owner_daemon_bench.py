#!/usr/bin/python3
"""The owner daemon's cost, as ratios against a standard floor, in one run.

  bench/owner_daemon_bench.py <tamctl> <owner_idle_floor> [--runs N] [--idle-seconds S]

- cold start: `tamctl --root <fresh> --daemon` until its discovery record
  is published and a hello is answered, beside starting /bin/true;
- warm command: `tamctl --root <root> list_games` against a running owner,
  beside /bin/true, in turn; the client process's CPU time (user + system,
  the kernel's accounting) and its wall clock (goal: CPU at most 3x);
- idle: the owner's CPU time over S seconds (60 by default) of doing
  nothing, beside owner_idle_floor (one thread doing only the owner's two
  idle ticks: a stat of the lock file every 50 ms, a tick every 500 ms)
  over the same seconds; both processes' threads and resident memory at
  the end (goal: CPU at most 1.5x).

Reports numbers, never passes or fails.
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

from paired_samples import child_cpu_seconds, median_line, ratio_line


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


def run_time_seconds(pid):
    """The CPU time the scheduler gave every live thread of `pid`, in
    nanoseconds' precision (/proc/<pid>/task/*/schedstat): an idle
    process's few milliseconds are lost in the clock ticks of /proc/<pid>/stat."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended meanwhile
    return total / 1e9


def status_field(pid, key):
    """A number from /proc/<pid>/status ("VmRSS" in KiB, "Threads")."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def warm_command(tamctl, runs):
    """`tamctl list_games` against a running owner beside /bin/true, in turn:
    the client CPU seconds and wall seconds of each."""
    cpu = {"tamctl": [], "true": []}
    wall = {"tamctl": [], "true": []}
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root")
        proc, _ = start_daemon(tamctl, root)
        try:
            commands = {"tamctl": [tamctl, "--root", root, "list_games"], "true": ["/bin/true"]}
            for who in commands:
                child_cpu_seconds(commands[who])  # warm-up
            for _ in range(runs):
                for who, args in commands.items():
                    start = time.perf_counter()
                    cpu[who].append(child_cpu_seconds(args))
                    wall[who].append(time.perf_counter() - start)
        finally:
            stop_daemon(proc)
    print(f"warm command, {runs} pairs in turn:")
    print(median_line("tamctl list_games, CPU", cpu["tamctl"], "ms", 1e3, 2))
    print(median_line("/bin/true, CPU", cpu["true"], "ms", 1e3, 2))
    print(median_line("tamctl list_games, wall", wall["tamctl"], "ms", 1e3, 2))
    print(median_line("/bin/true, wall", wall["true"], "ms", 1e3, 2))
    # The kernel counts CPU in ticks for short processes: a median of zero
    # for /bin/true would make the ratio meaningless, so it is said.
    if statistics.median(cpu["true"]) > 0:
        print(ratio_line("client CPU, tamctl list_games / /bin/true", cpu["tamctl"], cpu["true"], 3))
    else:
        print("client CPU of /bin/true rounds to 0; see the medians above")
    print(ratio_line("wall, tamctl list_games / /bin/true", wall["tamctl"], wall["true"]))


IDLE_WINDOWS = 6


def idle(tamctl, floor_program, seconds):
    """The owner's CPU over `seconds` of idling beside the floor program's
    over the same seconds."""
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root")
        proc, _ = start_daemon(tamctl, root)
        floor = subprocess.Popen([floor_program, os.path.join(root, "owner.lock")], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1)  # both past their start
            # The seconds are taken in windows, both processes read at each
            # window's ends, so that the ratio comes with its spread.
            windows = {"owner": [], "floor": []}
            pids = {"owner": proc.pid, "floor": floor.pid}
            last = {who: run_time_seconds(pid) for who, pid in pids.items()}
            for _ in range(IDLE_WINDOWS):
                time.sleep(seconds / IDLE_WINDOWS)
                for who, pid in pids.items():
                    now = run_time_seconds(pid)
                    windows[who].append(now - last[who])
                    last[who] = now
            used = {who: sum(w) for who, w in windows.items()}
            shape = {who: (status_field(p.pid, "Threads"), status_field(p.pid, "VmRSS") / 1024)
                     for who, p in (("owner", proc), ("floor", floor))}
        finally:
            floor.terminate()
            floor.wait(timeout=10)
            stop_daemon(proc)
    print(f"idle over the same {seconds:.0f} s:")
    for who, name in (("owner", "idle owner"), ("floor", "owner_idle_floor")):
        threads, rss = shape[who]
        print(f"  {name:<18} {used[who] * 1e3:8.2f} ms CPU ({100 * used[who] / seconds:.3f}% of one core); "
              f"{threads} threads; resident {rss:.1f} MiB")
    if all(w > 0 for w in windows["floor"]):
        print("  " + ratio_line(f"CPU, owner / floor over {IDLE_WINDOWS} windows", windows["owner"], windows["floor"],
                                1.5))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tamctl")
    parser.add_argument("floor", help="path of the owner_idle_floor executable")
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

    warm_command(args.tamctl, args.runs)
    idle(args.tamctl, args.floor, args.idle_seconds)


if __name__ == "__main__":
    main()
