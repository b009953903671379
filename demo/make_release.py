#!/usr/bin/python3
"""Makes the demo release of the first game's live channel.

Out of the demo client JAR and the data files in demo/data it writes, under
--out:

  origin/tamsel/live/manifest.json (+ .sig)   the signed game manifest, laid
                                               out as the release origin serves
                                               it to check_updates --origin
  origin/catalog.json (+ .sig)                 the signed catalog naming it
  artifacts/live/tamsel/...                    the artifacts under their URL
                                               paths, for install_update
                                               --artifact-dir

Everything is signed with the development test root (its seed is the fixture
in tests/data/dev-keys) by the `openssl` command, over the signed message the
verifiers check: the role's signing context followed by the SHA-256 of the
document. The key id, the signing contexts, the public hosts and the public
key the seed must match are read from the build's deployment values, so the
release follows the program it is made for.

The artifact URLs name the public destinations, as a public manifest must;
the artifacts reach an install through the overlay directory that mirrors
those URL paths, never through the network.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
DEPLOYMENT = REPO / "launcher-core/src/catalog/deployment.hpp"
DEV_SEED = REPO / "tests/data/dev-keys/tamsel-dev-test-root-01.seed"
DATA_DIR = REPO / "demo/data"

GAME = "tamsel"
CHANNEL = "live"
# The launch contract of the first game starts this class; launch refuses a
# bundle whose entry point differs.
MAIN_CLASS = "net.openplay.client.OpenPlay"
CLIENT_NAME = "lib/demo-client.jar"
MARKER = ".demo-release"
# A PKCS#8 Ed25519 private key is this fixed prefix followed by the seed.
ED25519_PKCS8_PREFIX = bytes.fromhex("302e020100300506032b657004220420")


def deployment_values(header):
    """The string constants of the deployment header, by name."""
    text = header.read_text(encoding="utf-8")
    return dict(re.findall(r'constexpr std::string_view (k\w+)\s*=\s*"([^"]*)"', text))


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


class DevSigner:
    """Signs documents with the development test root through `openssl`."""

    def __init__(self, seed_file, key_id, public_key_hex, workdir):
        seed = bytes.fromhex(seed_file.read_text(encoding="ascii").strip())
        if len(seed) != 32:
            raise SystemExit(f"{seed_file}: not a 32-byte seed")
        self.key_id = key_id
        self.workdir = workdir
        self.key = workdir / "key.der"
        fd = os.open(self.key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "wb") as out:
            out.write(ED25519_PKCS8_PREFIX + seed)
        public = self._openssl("pkey", "-inform", "DER", "-in", str(self.key), "-pubout", "-outform", "DER")
        # The SubjectPublicKeyInfo of an Ed25519 key ends with the 32 key bytes.
        if public[-32:].hex() != public_key_hex:
            raise SystemExit(f"{seed_file} is not the seed of the development test root {key_id}")

    def _openssl(self, *args):
        done = subprocess.run(["openssl", *args], check=False, capture_output=True)
        if done.returncode != 0:
            raise SystemExit(f"openssl {args[0]} failed: {done.stderr.decode(errors='replace').strip()}")
        return done.stdout

    def sidecar(self, context, document):
        message = self.workdir / "message.bin"
        message.write_bytes(context.encode("ascii") + hashlib.sha256(document).digest())
        signature = self._openssl("pkeyutl", "-sign", "-keyform", "DER", "-inkey", str(self.key), "-rawin",
                                  "-in", str(message))
        if len(signature) != 64:
            raise SystemExit("openssl gave no 64-byte Ed25519 signature")
        return compact({"algorithm": "ed25519-sha256", "key_id": self.key_id, "context": context,
                        "signature": signature.hex()})


def artifacts_of(client_jar, data_dir):
    """(artifact name, bytes) of the release, the client first."""
    files = [(CLIENT_NAME, client_jar.read_bytes())]
    for path in sorted(data_dir.iterdir()):
        if path.is_file():
            files.append((f"data/{path.name}", path.read_bytes()))
    return files


def runtime_descriptor(v):
    # Every bundle names its Java runtime. The demo launches with the system
    # Java (the dev opt-in), so this runtime is never fetched: the descriptor
    # only has to pass the manifest checks, and its digests are those of
    # these placeholder texts.
    def placeholder(text):
        data = text.encode("ascii")
        return sha256_hex(data), len(data)

    archive_sha, archive_size = placeholder("demo runtime archive, never fetched")
    java_sha, java_size = placeholder("demo runtime bin/java, never run")
    release_sha, release_size = placeholder('JAVA_VERSION="17.0.9"\n')
    return {
        "version": "17.0.9+9",
        "url": f"https://{v['kObjectStoreHost']}/{v['kReleaseBucket']}/runtimes/demo-jre-17.0.9-linux-x64.zip",
        "sha256": archive_sha,
        "size": archive_size,
        "files": [
            {"name": "bin/java", "sha256": java_sha, "size": java_size},
            {"name": "release", "sha256": release_sha, "size": release_size},
        ],
    }


def game_manifest(v, artifacts, sequence, not_after):
    base = f"https://{v['kPrimaryClientHost']}/{CHANNEL}/{GAME}"
    return {
        "schema": 1,
        "purpose": "game-manifest",
        "game": GAME,
        "channel": CHANNEL,
        "flavor": "public",
        "release_sequence": sequence,
        "rollout": 1.0,
        "not_after": not_after,
        "key_id": v["kDevTestRootKeyId"],
        "news": {"feed_url": f"https://{v['kPrimaryClientHost']}/news/{GAME}/feed.json"},
        "platforms": [{
            "os": "linux",
            "arch": "x86_64",
            "main_class": MAIN_CLASS,
            "artifacts": [{"name": name, "url": f"{base}/{name}", "sha256": sha256_hex(data), "size": len(data)}
                          for name, data in artifacts],
            "runtime": runtime_descriptor(v),
        }],
    }


def catalog(v, manifest_bytes, sequence, not_after):
    return {
        "schema": 1,
        "purpose": "catalog",
        "catalog_sequence": sequence,
        "not_after": not_after,
        "key_id": v["kDevTestRootKeyId"],
        "games": [{"game": GAME, "channel": CHANNEL, "manifest_digest": sha256_hex(manifest_bytes),
                   "manifest_revision": sequence}],
    }


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def fresh_output(out):
    """Empties --out, which must be new, empty or an earlier demo release."""
    if out.exists():
        if any(out.iterdir()) and not (out / MARKER).is_file():
            raise SystemExit(f"{out} is neither empty nor an earlier demo release; refusing to replace it")
        shutil.rmtree(out)
    out.mkdir(parents=True)
    (out / MARKER).write_text(f"made by demo/{Path(sys.argv[0]).name}\n", encoding="ascii")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--client-jar", type=Path, required=True, help="the built demo client")
    parser.add_argument("--out", type=Path, required=True, help="folder to write the release into")
    parser.add_argument("--sequence", type=int, default=1, help="release and catalog sequence (default 1)")
    parser.add_argument("--not-after", type=int, help="expiry in Unix seconds (default: 30 days from now)")
    args = parser.parse_args()

    v = deployment_values(DEPLOYMENT)
    not_after = args.not_after if args.not_after is not None else int(time.time()) + 30 * 86400
    fresh_output(args.out)

    artifacts = artifacts_of(args.client_jar, DATA_DIR)
    manifest_bytes = compact(game_manifest(v, artifacts, args.sequence, not_after))
    catalog_bytes = compact(catalog(v, manifest_bytes, args.sequence, not_after))

    with tempfile.TemporaryDirectory(dir=args.out) as work:
        signer = DevSigner(DEV_SEED, v["kDevTestRootKeyId"], v["kDevTestRootPublicKeyHex"], Path(work))
        manifest_sig = signer.sidecar(v["kManifestContext"], manifest_bytes)
        catalog_sig = signer.sidecar(v["kCatalogContext"], catalog_bytes)

    origin = args.out / "origin"
    write(origin / GAME / CHANNEL / "manifest.json", manifest_bytes)
    write(origin / GAME / CHANNEL / "manifest.json.sig", manifest_sig)
    write(origin / "catalog.json", catalog_bytes)
    write(origin / "catalog.json.sig", catalog_sig)
    for name, data in artifacts:
        write(args.out / "artifacts" / CHANNEL / GAME / name, data)
    print(f"release {GAME}/{CHANNEL} #{args.sequence}: manifest {sha256_hex(manifest_bytes)}, "
          f"{len(artifacts)} artifacts, signed by {v['kDevTestRootKeyId']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
