#!/usr/bin/python3
"""The owner daemon's cost, as ratios against plain C floors, in one run.

  bench/owner_daemon_bench.py <tamctl> <bench dir> [--runs N] [--pairs P] [--idle-seconds S]
  (bench dir: build/bench/bench, which holds the C floors)

- exchange: whole exchanges with the real owner over loopback (connect,
  hello and proof, one list_games, close) beside minimal_line_server, a
  blocking one-thread C server answering the same two lines, timed by
  line_exchange_client in blocks, one block of each per pair, in turn;
  the wall time of a block and the CPU each server spent on it;
- cold start: `tamctl --root <fresh> --daemon` until its discovery record
  is published and a hello is answered, beside starting /bin/true;
- warm command: `tamctl --root <root> list_games` against a running owner,
  beside /bin/true, in turn; the client process's CPU time (user + system,
  the kernel's accounting) and its wall clock (goal: CPU at most 3x);
- idle: the owner's CPU time and wake-ups (context switches of all its
  threads) over S seconds (60 by default) of doing nothing, beside
  owner_idle_floor (one C thread that sleeps 500 ms, the serve loop's
  period, and looks at the lock file) over the same seconds; both
  processes' threads and resident memory at the end (goal: CPU at most
  1.5x);
- lost lock: how long after the lock file is removed, replaced by another
  file, or a folder above the data root is renamed, the owner stops
  serving: when the first connection it refuses (closed before the
  handshake's proof) was opened, hellos following each other without a
  pause; the median of N tries of each.

Every ratio is the median of the ratios of pairs taken in turn. The owners
it starts reach no network but the loopback (their update check at start
included), and every process it starts is stopped before it ends. Run it
pinned (taskset -c 2,3) on a quiet machine. Reports numbers, never passes or
fails.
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

from paired_samples import child_cpu_seconds, in_turn, median_line, ratio_line, stay_on_this_machine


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


def read_record(root):
    with open(os.path.join(root, "owner-ipc.json")) as f:
        return json.load(f)


def exchange(tamctl, bench_dir, pairs, block):
    """Whole exchanges with the real owner beside minimal_line_server, in
    blocks, one block of each per pair, in turn."""
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root")
        proc, _ = start_daemon(tamctl, root)
        floor = None
        try:
            record = read_record(root)
            port = int(record["endpoint"].rsplit(":", 1)[1])
            hello = json.dumps({"handshake": "hs1", "nonce": "0123456789abcdef0123456789abcdef"},
                               separators=(",", ":"))
            request = json.dumps({"auth_token": record["auth_token"], "operation_id": None, "command": "list_games",
                                  "params": {}}, separators=(",", ":"))
            # The owner's own two answers, which the floor sends back.
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                lines = s.makefile("rb")
                answers = []
                for line in (hello, request):
                    s.sendall(line.encode() + b"\n")
                    answers.append(lines.readline().decode().rstrip("\n"))
            floor = subprocess.Popen([os.path.join(bench_dir, "minimal_line_server"), *answers],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
            floor_port = int(floor.stdout.readline())
            client = [os.path.join(bench_dir, "line_exchange_client")]
            servers = [str(port), str(proc.pid), str(floor_port), str(floor.pid)]
            subprocess.run(client + ["20", str(block)] + servers + [hello, request], check=True,
                           stdout=subprocess.DEVNULL)  # warm-up
            out = subprocess.run(client + [str(pairs), str(block)] + servers + [hello, request], check=True,
                                 capture_output=True, text=True).stdout
        finally:
            if floor is not None:
                floor.terminate()
                floor.wait(timeout=10)
            stop_daemon(proc)
    rows = [[int(x) for x in line.split()] for line in out.splitlines()]
    wall = {"owner": [r[0] / block for r in rows], "floor": [r[1] / block for r in rows]}
    cpu = {"owner": [r[2] / block for r in rows], "floor": [r[3] / block for r in rows]}
    print(f"exchange (connect, hello and proof, list_games, close), {pairs} pairs of {block}-exchange blocks in turn:")
    print(median_line("  owner, wall per exchange", wall["owner"], "us", 1e-3, 1))
    print(median_line("  C server, wall per exchange", wall["floor"], "us", 1e-3, 1))
    print(median_line("  owner, CPU per exchange", cpu["owner"], "us", 1e-3, 1))
    print(median_line("  C server, CPU per exchange", cpu["floor"], "us", 1e-3, 1))
    print("  " + ratio_line("wall, owner / minimal C server", wall["owner"], wall["floor"], 1.5))
    if all(c > 0 for c in cpu["floor"]):
        print("  " + ratio_line("server CPU, owner / minimal C server", cpu["owner"], cpu["floor"]))


def cold_start(tamctl, runs):
    """`tamctl --daemon` until it answers a hello beside /bin/true, in turn."""
    def owner():
        with tempfile.TemporaryDirectory() as tmp:
            proc, ready = start_daemon(tamctl, os.path.join(tmp, "root"))
            stop_daemon(proc)
            return ready

    def true():
        start = time.perf_counter()
        subprocess.run(["/bin/true"], check=True)
        return time.perf_counter() - start

    samples = in_turn({"owner": owner, "true": true}, runs)
    print(f"cold start to ready, {runs} pairs in turn:")
    print(median_line("  tamctl --daemon", samples["owner"], "ms", 1e3, 2))
    print(median_line("  /bin/true", samples["true"], "ms", 1e3, 2))
    print("  " + ratio_line("cold start / /bin/true", samples["owner"], samples["true"]))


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


IDLE_WINDOWS = 12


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
    parser.add_argument("bench_dir", help="build/bench/bench, holding owner_idle_floor, minimal_line_server and "
                                          "line_exchange_client")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--pairs", type=int, default=200, help="pairs of exchange blocks")
    parser.add_argument("--block", type=int, default=20, help="exchanges in a block")
    parser.add_argument("--idle-seconds", type=float, default=60.0)
    parser.add_argument("--lost-lock-runs", type=int, default=10)
    parser.add_argument("--only", choices=("exchange", "start", "warm", "idle", "lost-lock"),
                        help="one part of the report")
    args = parser.parse_args()
    stay_on_this_machine()
    parts = {
        "exchange": lambda: exchange(args.tamctl, args.bench_dir, args.pairs, args.block),
        "start": lambda: cold_start(args.tamctl, args.runs),
        "warm": lambda: warm_command(args.tamctl, args.runs),
        "idle": lambda: idle(args.tamctl, os.path.join(args.bench_dir, "owner_idle_floor"), args.idle_seconds),
        "lost-lock": lambda: lost_lock(args.tamctl, args.lost_lock_runs),
    }
    for name, part in parts.items():
        if args.only in (None, name):
            part()


if __name__ == "__main__":
    main()
