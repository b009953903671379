#!/usr/bin/python3
"""A 500 MB, 2,000-file release: our install beside a script doing the same work with curl, openssl and cp.

Writes a release of 2,000 pseudo-random files (500 MB in all, a few in
subfolders) and its manifest, serves the files from the tests' loopback
HTTP server in a process of its own, then installs it in rounds, one run
of each contender per round in turn:

- ours: install_release_bench runs the install operation: four downloads at
  a time through the guarded client, each hashed while it streams and
  synced, then the generation placed, synced, hashed again in full (the
  proof before activation) and activated through the journal;
- scripted: as a user would script it, four processes at a time as ours
  works on four files: `curl` (xargs -P 4) into a staging folder, `openssl dgst -sha256` of
  every file against the manifest, `sync` of every file; then the folder
  renamed into place and its parent synced.

Reports the median wall seconds and CPU seconds (user + system of the
client processes; the server's are not counted) and the medians of the
per-round ratios ours / scripted with their spread (goal: wall at most
1.0). The server is stopped at the end. A report, never pass/fail.

    scripts/build bench
    /usr/bin/python3 bench/install_release_bench.py build/bench/bench [--files N] [--megabytes M] [--runs R]
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

from paired_samples import ours_beside_scripted, rounds

# A short host keeps 2,000 entries within the 256 KiB bound of a manifest;
# install_release_bench routes it to the loopback server.
HOST = "r.t"


def run(argv, **kwargs):
    """Runs one process to its end; returns its stdout."""
    child = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
    if child.returncode != 0:
        sys.exit(f"{argv[0]} failed ({child.returncode}): {child.stderr.decode(errors='replace')}")
    return child.stdout.decode()


def four_at_a_time(command, names, cwd=None):
    """`command` over `names`, 100 names a call, four calls at once, as the
    install works on four files at once; their outputs, each call's whole
    (calls sharing one pipe would interleave their buffered output)."""
    batches = [names[at:at + 100] for at in range(0, len(names), 100)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return "".join(pool.map(lambda batch: run([*command, *batch], cwd=cwd), batches))


def scripted_staging(artifacts, staging, generation):
    """The rest of a scripted install once every file is in `staging`:
    `openssl dgst -sha256` of each, checked against the manifest, `sync` of
    each, four at a time; the folder renamed to `generation`, and its
    parent synced."""
    names = [a["name"] for a in artifacts]
    digests = {}
    for line in four_at_a_time(["openssl", "dgst", "-sha256", "-r"], names, cwd=staging).splitlines():
        digest, path = line.split(" ", 1)
        digests[path.lstrip("*")] = digest
    for a in artifacts:
        if digests[a["name"]] != a["sha256"]:
            sys.exit(f"openssl found another digest for {a['name']}")
    four_at_a_time(["sync"], names, cwd=staging)
    os.makedirs(os.path.dirname(generation), exist_ok=True)
    os.rename(staging, generation)
    run(["sync", os.path.dirname(generation)])


def write_release(folder, files, total):
    """The files under folder and their artifact entries."""
    size = total // files
    artifacts = []
    block = os.urandom(1 << 20)
    for i in range(files):
        name = f"d/{i}" if i % 20 == 1 else f"{i}"
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # Distinct bytes per file, cheap to make: a rotation of one block.
        start = (i * 7919) % len(block)
        body = (block[start:] + block[:start]) * (size // len(block) + 1)
        body = body[:size]
        with open(path, "wb") as out:
            out.write(body)
        artifacts.append({"name": name, "url": f"http://{HOST}/{name}",
                          "sha256": hashlib.sha256(body).hexdigest(), "size": size})
    return artifacts


def write_manifest(work, artifacts):
    """The manifest of the release in `work`; its path."""
    manifest = {"schema": 1, "purpose": "game-manifest", "game": "tamsel", "channel": "live",
                "flavor": "public", "release_sequence": 1, "not_after": 4102444800, "key_id": "bench",
                "news": {"feed_url": "https://releases.tamselgames.com/news/feed.json"},
                "platforms": [{"os": "linux", "arch": "x86_64", "main_class": "a.Main", "artifacts": artifacts,
                               "runtime": {"version": "17.0.9",
                                           "url": "https://releases.tamselgames.com/live/jre.tar.gz",
                                           "sha256": "0" * 64, "size": 1, "files": []}}]}
    path = os.path.join(work, "manifest.json")
    with open(path, "w") as out:
        json.dump(manifest, out, separators=(",", ":"))
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench_dir", help="build/bench/bench, holding install_release_bench and release_http_server")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--megabytes", type=int, default=500)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    for tool in ("curl", "openssl", "cp", "sync", "xargs"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed")

    work = tempfile.mkdtemp(prefix="install-release-bench-", dir=os.environ.get("BENCH_TMPDIR"))
    try:
        release = os.path.join(work, "release")
        artifacts = write_release(release, args.files, args.megabytes * 1_000_000)
        manifest_path = write_manifest(work, artifacts)
        total = sum(a["size"] for a in artifacts)

        server = subprocess.Popen([os.path.join(args.bench_dir, "release_http_server"), release, ""], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        port = server.stdout.readline().decode().split("=")[1].strip()

        def ours():
            root = os.path.join(work, "installs")
            try:
                run([os.path.join(args.bench_dir, "install_release_bench"), port, manifest_path, root])
            finally:
                shutil.rmtree(root, ignore_errors=True)

        def scripted():
            staging = os.path.join(work, "staging")
            generation = os.path.join(work, "generations", "1")
            try:
                listing = "".join(f"-o\n{os.path.join(staging, a['name'])}\nhttp://127.0.0.1:{port}/{a['name']}\n"
                                  for a in artifacts)
                run(["xargs", "-P", "4", "-n", "3", "-d", "\n", "curl", "-sS", "--fail", "--noproxy", "*",
                     "--create-dirs"], input=listing.encode())
                scripted_staging(artifacts, staging, generation)
            finally:
                shutil.rmtree(staging, ignore_errors=True)
                shutil.rmtree(os.path.dirname(generation), ignore_errors=True)

        try:
            wall, cpu = rounds({"ours": ours, "scripted": scripted}, args.runs)
        finally:
            server.stdin.close()
            server.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"install of {len(artifacts)} files, {total} bytes, from the loopback server, {args.runs} rounds")
    labels = {"ours": "install operation", "scripted": "curl + openssl dgst + sync, 4 at a time, + mv"}
    print(ours_beside_scripted(labels, wall, cpu, 1.0))


if __name__ == "__main__":
    main()
