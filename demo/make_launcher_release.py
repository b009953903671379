#!/usr/bin/python3
"""Makes an installed demo launcher and the launcher release that updates it.

Out of one tamctl binary it writes two things:

  --install X                          an installed launcher, as a Linux
    X/bin/tamctl                       install lays itself out: the program
    X/generation/tamctl.AppImage       the user starts, and beside it the
    X/generation/build-identity.json   generation it seeds itself from, with
                                       the receipt of --installed-version

  --out R                              the next generation (--version), made
    R/origin/live/launcher/manifest.json (+ .sig)
                                       of the same binary as
                                       tamctl-<version>.AppImage, released on
                                       the live channel: the signed launcher
                                       release as the release origin serves
                                       it to self_update_check --origin
    R/artifacts/live/launcher/linux/tamctl-<version>.tar.gz
                                       its payload under its URL path, for
                                       apply_self_update --artifact-dir

The next generation runs the same program as the installed one; its entry
point's other name gives it another build identity, which is all a release
needs to be an update. A build identity is the SHA-256 of a generation's
inventory: for each file but the receipt, in byte order of the names, the
name, a NUL, the size in decimal, a NUL, the file's SHA-256 in hex and a
newline.

The release is signed with the development test root, under the launcher
role's context, as make_release.py signs a game release (the same signer
and deployment values). Its payload URL names the public release host, as
a public release must; the payload reaches an apply through the folder that
mirrors that URL's path, never through the network.
"""
import argparse
import gzip
import hashlib
import io
import os
import shutil
import sys
import tarfile
import tempfile
import time
from pathlib import Path

from make_release import DEPLOYMENT, DEV_SEED, DevSigner, compact, deployment_values, fresh_output, write

CHANNEL = "live"
OS = "linux"
ARCH = "x86_64"
RECEIPT = "build-identity.json"
INSTALLED_ENTRY = "tamctl.AppImage"
CHUNK = 1 << 20


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(CHUNK):
            digest.update(chunk)
    return digest.hexdigest()


def inventory_identity(files):
    """The build identity of (name, size, sha256) triples."""
    digest = hashlib.sha256()
    for name, size, sha in sorted(files, key=lambda f: f[0].encode("utf-8")):
        digest.update(name.encode("utf-8") + b"\0" + str(size).encode("ascii") + b"\0" + sha.encode("ascii") + b"\n")
    return digest.hexdigest()


def receipt(target, version, identity):
    return compact({"version": version, "target": target, "os": OS, "arch": ARCH, "build_identity": identity})


def executable_copy(source, target):
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(source, target)
    os.chmod(target, 0o755)


def lay_out_install(install, tamctl, binary_sha, target, version):
    """X/bin/tamctl and its seed generation X/generation; the generation's
    identity."""
    if install.exists() and any(install.iterdir()):
        raise SystemExit(f"{install} is not empty; refusing to lay an install out there")
    executable_copy(tamctl, install / "bin/tamctl")
    executable_copy(tamctl, install / "generation" / INSTALLED_ENTRY)
    identity = inventory_identity([(INSTALLED_ENTRY, tamctl.stat().st_size, binary_sha)])
    write(install / "generation" / RECEIPT, receipt(target, version, identity))
    return identity


def pack_generation(out, tamctl, entry, receipt_bytes):
    """The generation (its entry point and receipt) as a gzip tar at `out`:
    regular files only, mode 0755, no owner, fixed times."""
    out.parent.mkdir(parents=True, exist_ok=True)
    # Level 1: the payload is packed once per demo run, and the binary may
    # be a sanitizer build of some hundred megabytes.
    with gzip.GzipFile(out, "wb", compresslevel=1, mtime=0) as packed:
        with tarfile.open(fileobj=packed, mode="w", format=tarfile.USTAR_FORMAT) as tar:
            with open(tamctl, "rb") as body:
                tar.addfile(member(entry, tamctl.stat().st_size), body)
            tar.addfile(member(RECEIPT, len(receipt_bytes)), io.BytesIO(receipt_bytes))


def member(name, size):
    info = tarfile.TarInfo(name)
    info.size, info.mode, info.mtime = size, 0o755, 0
    return info


def launcher_release(v, version, sequence, not_after, url, payload_sha, payload_size, identity):
    return {
        "schema": 2,
        "purpose": "launcher-release",
        "channel": CHANNEL,
        "flavor": "public",
        "release_sequence": sequence,
        "not_after": not_after,
        "key_id": v["kDevTestRootKeyId"],
        "version": version,
        "rollout_fraction": 1.0,
        "platforms": [{"os": OS, "arch": ARCH, "url": url, "sha256": payload_sha, "size": payload_size,
                       "build_identity": identity}],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tamctl", type=Path, required=True, help="the built tamctl binary")
    parser.add_argument("--install", type=Path, required=True, help="new or empty folder to lay the install out in")
    parser.add_argument("--out", type=Path, required=True, help="folder to write the release into")
    parser.add_argument("--installed-version", default="0.9.0", help="version of the installed launcher (0.9.0)")
    parser.add_argument("--version", default="0.9.1", help="version of the released launcher (0.9.1)")
    parser.add_argument("--sequence", type=int, default=1, help="release sequence (default 1)")
    parser.add_argument("--not-after", type=int, help="expiry in Unix seconds (default: 30 days from now)")
    args = parser.parse_args()

    v = deployment_values(DEPLOYMENT)
    target = v["kLauncherContext"]
    not_after = args.not_after if args.not_after is not None else int(time.time()) + 30 * 86400
    binary_sha = file_sha256(args.tamctl)
    size = args.tamctl.stat().st_size

    installed = lay_out_install(args.install, args.tamctl, binary_sha, target, args.installed_version)
    print(f"installed launcher {args.installed_version} (build {installed}) in {args.install}")

    fresh_output(args.out)
    entry = f"tamctl-{args.version}.AppImage"
    identity = inventory_identity([(entry, size, binary_sha)])
    url_path = f"{CHANNEL}/launcher/{OS}/tamctl-{args.version}.tar.gz"
    payload = args.out / "artifacts" / url_path
    pack_generation(payload, args.tamctl, entry, receipt(target, args.version, identity))
    payload_sha = file_sha256(payload)
    release = compact(launcher_release(v, args.version, args.sequence, not_after,
                                       f"https://{v['kPrimaryClientHost']}/{url_path}", payload_sha,
                                       payload.stat().st_size, identity))
    with tempfile.TemporaryDirectory(dir=args.out) as work:
        signer = DevSigner(DEV_SEED, v["kDevTestRootKeyId"], v["kDevTestRootPublicKeyHex"], Path(work))
        sidecar = signer.sidecar(target, release)
    write(args.out / "origin" / CHANNEL / "launcher" / "manifest.json", release)
    write(args.out / "origin" / CHANNEL / "launcher" / "manifest.json.sig", sidecar)
    print(f"launcher release {CHANNEL} #{args.sequence}: {args.version} (build {identity}), "
          f"payload {payload_sha} ({payload.stat().st_size} bytes), signed by {v['kDevTestRootKeyId']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
