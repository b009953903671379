#!/usr/bin/python3
"""The owner daemon's cost, as ratios against a standard floor, in one run.

  bench/owner_daemon_bench.py <tamctl> <owner_idle_floor> [--runs N] [--idle-seconds S]

- cold start: `tamctl --root <fresh> --daemon` until its discovery record
  is published and a hello is answered, beside starting /bin/true;
- warm command: `tamctl --root <root> list_games` against a running owner,
  beside /bin/true, in turn; the client process's CPU time (user + system,
  the kernel's accounting) and its wall clock (goal: CPU at most 3x);
- idle: the owner's CPU time and wake-ups (context switches of all its
  threads) over S seconds (60 by default) of doing nothing, beside
  owner_idle_floor (one thread that ticks every 500 ms, the serve loop's
  period) over the same seconds; both processes' threads and resident
  memory at the end (goal: CPU at most 1.5x);
- lost lock: how long after the lock file is removed, replaced by another
  file, or a folder above the data root is renamed, the owner stops
  serving: when the first connection it refuses (closed before the
  handshake's proof) was opened, hellos following each other without a
  pause; the median of N tries of each.

Reports numbers, never passes or fails.
"""
import argparse
import json
import os
import random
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


def thread_counters(pid):
    """For every live thread of `pid`: the CPU time the scheduler gave it,
    in nanoseconds' precision (/proc/<pid>/task/*/schedstat: an idle
    process's few milliseconds are lost in the clock ticks of
    /proc/<pid>/stat), and its context switches, voluntary and not (each
    one a wake-up of a thread that slept)."""
    counters = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                cpu = int(f.read().split()[0]) / 1e9
            switches = 0
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        switches += int(line.split()[1])
            counters[task] = (cpu, switches)
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended meanwhile
    return counters


def counted_since(before, after):
    """CPU seconds and wake-ups between two readings of thread_counters: a
    thread that ended meanwhile leaves what it did before out, one that
    started counts whole."""
    cpu = sum(c - before.get(t, (0, 0))[0] for t, (c, _) in after.items())
    woken = sum(s - before.get(t, (0, 0))[1] for t, (_, s) in after.items())
    return cpu, woken


def status_field(pid, key):
    """A number from /proc/<pid>/status ("VmRSS" in KiB, "Threads")."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def serves(record):
    """True while the owner answers a hello; False once it closes a new
    connection without a proof (its authority fenced)."""
    try:
        return answers_hello(record)
    except OSError:
        return False


def lost_lock(tamctl, runs):
    """Seconds from losing the lock file to the owner refusing service, for
    a removal, a replacement and a rename of a folder above the root."""
    def remove(top, root):
        os.unlink(os.path.join(root, "owner.lock"))

    def replace(top, root):
        with open(os.path.join(root, "owner.lock.new"), "w"):
            pass
        os.rename(os.path.join(root, "owner.lock.new"), os.path.join(root, "owner.lock"))

    def rename_ancestor(top, root):
        os.rename(os.path.join(top, "a"), os.path.join(top, "a-moved"))

    print(f"lost lock until the owner refuses service, median of {runs}:")
    for name, act in (("removed", remove), ("replaced", replace), ("ancestor renamed", rename_ancestor)):
        latencies = []
        for _ in range(runs):
            with tempfile.TemporaryDirectory() as top:
                root = os.path.join(top, "a", "b", "root")
                os.makedirs(os.path.dirname(root))
                proc, _ = start_daemon(tamctl, root)
                with open(os.path.join(root, "owner-ipc.json")) as f:
                    record = json.load(f)
                try:
                    # Past the start-up's own work, at a moment unrelated
                    # to the owner's periods.
                    time.sleep(random.uniform(0.2, 1.2))
                    start = time.perf_counter()
                    act(top, root)
                    while True:
                        # When the connection that is refused was opened:
                        # how long the refusal itself takes (a fenced
                        # owner's listener closing) is not the watch's.
                        opened = time.perf_counter()
                        if not serves(record):
                            break
                        if opened - start > 10:
                            raise SystemExit(f"the owner still serves 10 s after its lock was {name}")
                    latencies.append(opened - start)
                finally:
                    stop_daemon(proc)
        print(median_line(f"  lock {name}", latencies, "ms", 1e3, 2))
        if os.environ.get("BENCH_VERBOSE"):
            print("   ", " ".join(f"{x * 1e3:.2f}" for x in latencies))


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
            woken = {"owner": 0, "floor": 0}
            pids = {"owner": proc.pid, "floor": floor.pid}
            last = {who: thread_counters(pid) for who, pid in pids.items()}
            for _ in range(IDLE_WINDOWS):
                time.sleep(seconds / IDLE_WINDOWS)
                for who, pid in pids.items():
                    now = thread_counters(pid)
                    cpu, switches = counted_since(last[who], now)
                    windows[who].append(cpu)
                    woken[who] += switches
                    last[who] = now
            used = {who: sum(w) for who, w in windows.items()}
            woken = {who: n / seconds for who, n in woken.items()}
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
              f"{woken[who]:.1f} wake-ups/s; {threads} threads; resident {rss:.1f} MiB")
    if all(w > 0 for w in windows["floor"]):
        print("  " + ratio_line(f"CPU, owner / floor over {IDLE_WINDOWS} windows", windows["owner"], windows["floor"],
                                1.5))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tamctl")
    parser.add_argument("floor", help="path of the owner_idle_floor executable")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--idle-seconds", type=float, default=60.0)
    parser.add_argument("--lost-lock-runs", type=int, default=10)
    parser.add_argument("--only", choices=("start", "warm", "idle", "lost-lock"), help="one part of the report")
    args = parser.parse_args()
    if args.only == "warm":
        return warm_command(args.tamctl, args.runs)
    if args.only == "idle":
        return idle(args.tamctl, args.floor, args.idle_seconds)
    if args.only == "lost-lock":
        return lost_lock(args.tamctl, args.lost_lock_runs)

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

    if args.only == "start":
        return None
    warm_command(args.tamctl, args.runs)
    idle(args.tamctl, args.floor, args.idle_seconds)
    lost_lock(args.tamctl, args.lost_lock_runs)
    return None


if __name__ == "__main__":
    main()
