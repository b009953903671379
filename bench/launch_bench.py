#!/usr/bin/python3
"""`tamctl launch` until its answer, beside the bare `java` of the same client until it acknowledges readiness.

Works on a data root holding an installed release of tamsel/live, as
`scripts/demo --keep` leaves one (it prints the root's path). With the
owner running (started by the first command) and the system Java opted in
(TAMSEL_DEV_SYSTEM_JAVA=1), it takes rounds, one run of each per round in
turn:

- ours: `tamctl --dev --root <root> launch --game tamsel --channel live`,
  from its start until it exits with the owner's answer (the owner has
  resolved the Java, spawned the client and seen its readiness file); the
  instance is then stopped, outside the time;
- bare: `java -cp <the installed client JAR> net.openplay.client.OpenPlay`
  with the launch variables the client reads, from its start until its
  readiness file appears; it is then killed.

Reports the medians with their ranges and the median of the per-round
ratios ours / bare with their spread (goal: at most 1.3x). The owner it
starts reaches no network beyond the loopback, and is stopped at the end
(an owner that was already serving the root is left as it was). A report,
never pass/fail.

    scripts/demo --keep
    /usr/bin/python3 bench/launch_bench.py build/release/tamctl/tamctl <root> [--runs N]
"""
import argparse
import glob
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

from paired_samples import in_turn, median_line, ratio_line, stay_on_this_machine


def serving_owner(root):
    """The pid of the owner the root's discovery record names, when that
    process lives; else None."""
    try:
        with open(os.path.join(root, "owner-ipc.json")) as f:
            pid = json.load(f)["pid"]
        os.kill(pid, 0)
        return pid
    except (OSError, ValueError, KeyError, TypeError):
        return None


def stop_owner(pid):
    """SIGTERM, then waits (up to 90 s, its shutdown's budgets) until it is gone."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 90
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.01)
    raise SystemExit(f"the owner {pid} did not stop")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tamctl")
    parser.add_argument("root", help="a data root with tamsel/live installed (scripts/demo --keep)")
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    jars = glob.glob(os.path.join(args.root, "installs/tamsel/live/versions/*/*/lib/demo-client.jar"))
    if not jars:
        raise SystemExit("no installed demo client under the root; run scripts/demo --keep first")
    java = shutil.which("java")
    stay_on_this_machine()
    env = dict(os.environ, TAMSEL_DEV_SYSTEM_JAVA="1")
    tamctl = [args.tamctl, "--dev", "--root", args.root]

    def owner(*command):
        out = subprocess.run(tamctl + list(command), env=env, check=True, capture_output=True, text=True).stdout
        return json.loads(out.splitlines()[-1]) if out.strip() else None

    def ours():
        start = time.perf_counter()
        answer = owner("launch", "--game", "tamsel", "--channel", "live")
        elapsed = time.perf_counter() - start
        owner("stop_instance", answer["instance_id"])
        return elapsed

    def bare():
        with tempfile.TemporaryDirectory() as acks:
            launch_env = dict(os.environ, TAMSEL_LAUNCH_GAME="tamsel", TAMSEL_LAUNCH_CHANNEL="live",
                              TAMSEL_LAUNCH_VERSION="1", TAMSEL_LAUNCH_NONCE="bench", TAMSEL_LAUNCH_ACK_DIR=acks)
            ack = os.path.join(acks, "bench.ack.json")
            start = time.perf_counter()
            child = subprocess.Popen([java, "-XX:-UsePerfData", "-cp", jars[0], "net.openplay.client.OpenPlay"],
                                     env=launch_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            try:
                while not os.path.exists(ack):
                    if child.poll() is not None:
                        raise SystemExit(f"the bare client ended with {child.returncode} before it was ready")
                    time.sleep(0.0005)
                return time.perf_counter() - start
            finally:
                child.kill()
                child.wait()

    already_serving = serving_owner(args.root)
    try:
        owner("list_games")  # the owner up before the first round
        ours()
        bare()  # warm-ups
        samples = in_turn({"ours": ours, "bare": bare}, args.runs)
    finally:
        started = serving_owner(args.root)
        if started is not None and started != already_serving:
            stop_owner(started)
    print(f"launch until ready, {args.runs} rounds:")
    print(median_line("  tamctl launch (answer)", samples["ours"], "ms", 1e3, 1))
    print(median_line("  bare java (readiness file)", samples["bare"], "ms", 1e3, 1))
    print("  " + ratio_line("launch / bare java", samples["ours"], samples["bare"], 1.3))


if __name__ == "__main__":
    main()
