#!/usr/bin/python3
"""Migrating a legacy home that holds a whole release (`migrate_existing --home`), beside a shell doing the same work.

Builds a legacy client home of 1,000 pseudo-random files (300 MB in all, in
50 folders below `repository2/`) with its `migration-export.json`, and a
release whose manifest (signed by the development test root, as
demo/make_release.py signs one) names every one of them, then takes
interleaved pairs, one run of each contender per pair, the order turning
each pair:

- ours: an owner daemon started on a fresh data root (`tamctl --dev --root
  <root> --daemon`), then, once it serves, the client `tamctl --dev --root
  <root> migrate_existing --home <home> --manifest ... --artifact-dir
  <empty folder>` until its answer; every file is adopted (read, hashed
  and copied into staging in one pass, a few files at a time, each
  synced), the release installed from those copies, proven and recorded.
  Both processes count whole: the wall time runs from the owner's start
  to the client's exit, and the owner, stopped after the answer, is reaped
  here, so its CPU time counts too (its shutdown is outside the wall
  time). With --client-starts-owner the client starts the owner itself,
  as on a first command: it first waits half a second for an owner that
  might answer, which is then part of the wall time (this script is the
  daemon's subreaper, and reaps it all the same);
- reference: `cp -a` of the home's folders into a fresh folder, then
  `sha256sum` of every copy (checked against the manifest), then `sync` of
  every copy and every folder, each step as four processes at once, as the
  owner reads, hashes and syncs four files at once.

Every process either side starts has a loopback-only network (the proxy
variables point at 127.0.0.1:9, nothing is exempt but the loopback), and
every one is stopped before the script ends.

Reports, for the wall clock and for CPU time (user + system of every
process a run waited for), the median of the per-pair ratios ours /
reference with their quartiles (goals: wall at most 1.2x, CPU at most
1.5x), each contender's median, and what the owner read and wrote per run
(/proc/<pid>/io: rchar and wchar, the bytes its system calls moved). A
report, never pass/fail. Pin it to two cores for figures that compare:

    scripts/build release tamctl
    taskset -c 4,5 /usr/bin/python3 bench/migration_bench.py build/release/tamctl/tamctl [--files N]
        [--megabytes M] [--pairs P]
"""
import argparse
import ctypes
import hashlib
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from paired_samples import LOOPBACK_ONLY, children_cpu, file_system_of, in_turn, ratio_line, unzipped, wall_and_cpu_lines

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "demo"))
from make_release import DEPLOYMENT, DEV_SEED, DevSigner, compact, deployment_values, game_manifest  # noqa: E402

FOLDERS = 50
PARALLEL = 4  # the owner's adoption workers
PR_SET_CHILD_SUBREAPER = 36


def write_home(home, files, total):
    """The legacy home's files: (export path, artifact name, sha256, size) of each."""
    size = total // files
    block = os.urandom(1 << 20)
    listed = []
    for i in range(files):
        folder = f"{i % FOLDERS:02d}"
        path = f"repository2/{folder}/f{i:04d}.jar"
        start = (i * 7919) % len(block)
        body = ((block[start:] + block[:start]) * (size // len(block) + 1))[:size]
        target = home / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(body)
        listed.append((path, f"lib/{folder}/f{i:04d}.jar", hashlib.sha256(body).hexdigest(), size))
    export = {"schema": 1, "game": "tamsel", "channel": "live", "profile": "main",
              "artifacts": [{"path": path, "sha256": sha, "size": size} for path, _, sha, size in listed]}
    (home / "migration-export.json").write_bytes(compact(export))
    return listed


def write_release(work, listed):
    """The signed manifest naming every file of the home; (manifest, sidecar) paths."""
    v = deployment_values(DEPLOYMENT)
    manifest = game_manifest(v, [], 1, int(time.time()) + 30 * 86400)
    base = f"https://{v['kPrimaryClientHost']}/live/tamsel"
    manifest["platforms"][0]["artifacts"] = [{"name": name, "url": f"{base}/{name}", "sha256": sha, "size": size}
                                             for _, name, sha, size in listed]
    data = compact(manifest)
    keys = work / "keys"
    keys.mkdir()
    sidecar = DevSigner(DEV_SEED, v["kDevTestRootKeyId"], v["kDevTestRootPublicKeyHex"], keys).sidecar(
        v["kManifestContext"], data)
    (work / "manifest.json").write_bytes(data)
    (work / "manifest.json.sig").write_bytes(sidecar)
    return work / "manifest.json", work / "manifest.json.sig"


def settle(tree):
    """Removes what a run wrote and lets the file system finish with it (the
    freed blocks, the journal) before the next run, outside any run's time."""
    shutil.rmtree(tree, ignore_errors=True)
    subprocess.run(["sync"], check=True)


class Owners:
    """The owner daemons the runs start: reaped here, as their subreaper."""

    def __init__(self):
        if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            sys.exit("cannot become the owners' subreaper")
        self.live = set()

    def stop(self, pid):
        """Stops one owner and reaps it (its CPU time joins the children's)."""
        try:
            os.kill(pid, signal.SIGTERM)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                if os.waitpid(pid, os.WNOHANG)[0] == pid:
                    return
                time.sleep(0.005)
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
        finally:
            self.live.discard(pid)

    def stop_all(self):
        for pid in list(self.live):
            self.stop(pid)
        # Anything else reparented here.
        while True:
            try:
                if os.waitpid(-1, os.WNOHANG)[0] == 0:
                    break
            except ChildProcessError:
                break


def run_parallel(argv, items, env, stdout=subprocess.DEVNULL):
    """`argv` + a share of `items`, as PARALLEL processes at once; their outputs."""
    shares = [items[k::PARALLEL] for k in range(PARALLEL)]
    children = [subprocess.Popen(argv + share, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                                 stderr=subprocess.PIPE) for share in shares if share]
    outputs = []
    for child in children:
        out, err = child.communicate()
        if child.returncode != 0:
            sys.exit(f"{argv[0]} failed ({child.returncode}): {err.decode(errors='replace')}")
        outputs.append(out or b"")
    return outputs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tamctl", help="build/release/tamctl/tamctl")
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--megabytes", type=int, default=300)
    parser.add_argument("--pairs", type=int, default=9)
    parser.add_argument("--client-starts-owner", action="store_true",
                        help="let the client start the owner, with its wait for one first")
    args = parser.parse_args()
    tamctl = os.path.abspath(args.tamctl)
    for tool in ("cp", "sha256sum", "sync", "openssl"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed")

    owners = Owners()
    work = Path(tempfile.mkdtemp(prefix="migration-bench-", dir=os.environ.get("BENCH_TMPDIR")))
    env = dict(os.environ, **LOOPBACK_ONLY, HOME=str(work / "user"))
    env.pop("TAMSEL_DEV_MODE", None)
    try:
        (work / "user").mkdir()
        home = work / "home" / ".tamselopenplay"
        listed = write_home(home, args.files, args.megabytes * 1_000_000)
        manifest, sidecar = write_release(work, listed)
        overlay = work / "overlay"
        overlay.mkdir()
        total = sum(size for *_, size in listed)
        digests = {path: sha for path, _, sha, _ in listed}
        # Both sides read the home from the page cache, none of it dirty.
        subprocess.run(["sync"], check=True)

        moved = {"rchar": [], "wchar": []}

        def start_owner(root):
            """An owner on `root`, once it has published where it serves; its pid."""
            daemon = subprocess.Popen([tamctl, "--dev", "--root", str(root), "--daemon"], env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            owners.live.add(daemon.pid)
            # Reaped by Owners.stop, not by the Popen object.
            daemon.returncode = 0
            while True:
                try:
                    if json.loads((root / "owner-ipc.json").read_text()).get("pid") == daemon.pid:
                        return daemon.pid
                except (OSError, ValueError):
                    pass
                if os.waitpid(daemon.pid, os.WNOHANG)[0] == daemon.pid:
                    owners.live.discard(daemon.pid)
                    sys.exit("the owner ended before it served")
                time.sleep(0.001)

        def ours():
            root = Path(tempfile.mkdtemp(dir=work, prefix="root-"))
            try:
                cpu = children_cpu()
                start = time.perf_counter()
                pid = None if args.client_starts_owner else start_owner(root)
                client = subprocess.run(
                    [tamctl, "--dev", "--root", str(root), "migrate_existing", "--home", str(home), "--manifest",
                     str(manifest), "--manifest-sig", str(sidecar), "--artifact-dir", str(overlay)],
                    env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
                wall = time.perf_counter() - start
                if pid is None:
                    pid = json.loads((root / "owner-ipc.json").read_text())["pid"]
                    owners.live.add(pid)
                with open(f"/proc/{pid}/io") as io:
                    counters = dict(line.split(": ") for line in io.read().splitlines())
                owners.stop(pid)
                if client.returncode != 0:
                    sys.exit(f"migrate_existing failed ({client.returncode}): {client.stderr}")
                answer = json.loads(client.stdout)
                if answer.get("adoptable_files") != len(listed) or answer.get("destination_generation") != 1:
                    sys.exit(f"migrate_existing did not adopt every file: {client.stdout[:400]}")
                for name in moved:
                    moved[name].append(int(counters[name]))
                return wall, children_cpu() - cpu
            finally:
                settle(root)

        def reference():
            copy = Path(tempfile.mkdtemp(dir=work, prefix="copy-"))
            try:
                cpu = children_cpu()
                start = time.perf_counter()
                folders = sorted(str(p) for p in (home / "repository2").iterdir())
                run_parallel(["cp", "-a", "-t", str(copy)], folders, env)
                paths = [path for path, *_ in listed]
                copies = [str(copy / path.split("/", 1)[1]) for path in paths]
                sums = b"".join(run_parallel(["sha256sum"], copies, env, stdout=subprocess.PIPE)).decode()
                seen = dict(reversed(line.split("  ", 1)) for line in sums.splitlines())
                for path, target in zip(paths, copies):
                    if seen.get(target) != digests[path]:
                        sys.exit(f"sha256sum found another digest for {target}")
                run_parallel(["sync"], copies, env)
                run_parallel(["sync"], [str(copy)] + [str(copy / p.rsplit("/", 1)[1]) for p in folders], env)
                return time.perf_counter() - start, children_cpu() - cpu
            finally:
                settle(copy)

        contenders = {"ours": ours, "reference": reference}
        ours()  # warm-ups: the page cache and the binaries
        reference()
        for name in moved:
            moved[name].clear()
        load_before = os.getloadavg()
        wall, cpu = unzipped(in_turn(contenders, args.pairs))
        load_after = os.getloadavg()
        where = file_system_of(str(work))
    finally:
        owners.stop_all()
        shutil.rmtree(work, ignore_errors=True)

    affinity = sorted(os.sched_getaffinity(0))
    started = "the client starting the owner" if args.client_starts_owner else "the owner started first"
    print(f"migration of a legacy home of {len(listed)} files, {total} bytes, every one adopted, {started}, "
          f"{args.pairs} interleaved pairs on {where}; processors {affinity}; load average {load_before[0]:.1f} "
          f"before, {load_after[0]:.1f} after")
    labels = {"ours": "tamctl migrate_existing", "reference": "cp -a, sha256sum, sync"}
    print("\n".join(wall_and_cpu_lines(labels, wall, cpu)))
    print("  " + ratio_line("wall, ours / reference", wall["ours"], wall["reference"], 1.2))
    print("  " + ratio_line("CPU, ours / reference", cpu["ours"], cpu["reference"], 1.5))
    for name, label in (("rchar", "read"), ("wchar", "written")):
        median = statistics.median(moved[name])
        print(f"  owner {label}: median {median / 1e6:.0f} MB a run ({median / total:.2f}x the home's bytes)")


if __name__ == "__main__":
    main()
