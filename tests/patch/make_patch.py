#!/usr/bin/python3
"""Builds file-by-file patches with Debian's bsdiff, for the patch tests and benchmark.

    make_patch.py jar-pair OUTDIR KILOBYTES SEED   old.jar and new.jar, JAR-like
    make_patch.py zlib-pair OUTDIR                 old.bin and new.bin holding a zlib and a raw deflate stream
    make_patch.py build OLD NEW OUTDIR             the patch from OLD to NEW

`build` finds the deflate streams of both files (the deflated members of a
ZIP; otherwise the ranges listed in FILE.ranges.json), inflates them into
the delta-friendly images old.image and new.image, runs `bsdiff` on the
images (classic.bsdiff, bzip2-compressed blocks), lays its control, diff
and extra blocks out again as the uncompressed ENDSLEY/BSDIFF43 delta
(delta.bin), wraps it in the GFbFv1_0 container (container.bin) and
gzips that (patch.gz). A new stream is recompressed only when zlib at some
level reproduces it byte for byte; other streams stay as they are. It
prints one JSON line: the range counts and the sizes.
"""
import bz2
import gzip
import json
import os
import random
import struct
import subprocess
import sys
import zipfile
import zlib


def sign_magnitude(value):
    raw = abs(value)
    if value < 0:
        raw |= 1 << 63
    return struct.pack("<Q", raw)


def read_sign_magnitude(data, at):
    raw = struct.unpack_from("<Q", data, at)[0]
    magnitude = raw & ~(1 << 63)
    return -magnitude if raw >> 63 else magnitude


def zip_streams(path):
    """(offset, length, wrapper) of every deflated member's data, in file order."""
    streams = []
    with open(path, "rb") as raw, zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            if info.compress_type != zipfile.ZIP_DEFLATED or info.compress_size == 0:
                continue
            raw.seek(info.header_offset)
            header = raw.read(30)
            name_length, extra_length = struct.unpack_from("<HH", header, 26)
            start = info.header_offset + 30 + name_length + extra_length
            streams.append((start, info.compress_size, "raw"))
    return sorted(streams)


def listed_streams(path):
    sidecar = path + ".ranges.json"
    if not os.path.exists(sidecar):
        return []
    with open(sidecar) as f:
        return [(r["offset"], r["length"], r["wrapper"]) for r in json.load(f)]


def streams_of(path):
    with open(path, "rb") as f:
        magic = f.read(4)
    return zip_streams(path) if magic == b"PK\x03\x04" else listed_streams(path)


def inflate(data, wrapper):
    return zlib.decompressobj(-15 if wrapper == "raw" else 15).decompress(data)


def compress(data, level, wrapper):
    c = zlib.compressobj(level, zlib.DEFLATED, -15 if wrapper == "raw" else 15, 8, zlib.Z_DEFAULT_STRATEGY)
    return c.compress(data) + c.flush()


def reproducing_level(compressed, plain, wrapper):
    for level in (6, 9, 1, 2, 3, 4, 5, 7, 8):
        if compress(plain, level, wrapper) == compressed:
            return level
    return None


def old_image(data, streams):
    """The old file with each stream inflated, and the uncompression ranges.

    A zlib-wrapped stream is inflated from its deflate data on: the two
    header bytes stay, and the range covers the deflate data and trailer.
    """
    image, ranges, cursor = bytearray(), [], 0
    for offset, length, wrapper in streams:
        start = offset + (2 if wrapper == "zlib" else 0)
        image += data[cursor:start]
        image += inflate(data[start:offset + length], "raw")
        ranges.append((start, offset + length - start))
        cursor = offset + length
    image += data[cursor:]
    return bytes(image), ranges


def new_image(data, streams):
    """The new file with each reproducible stream inflated, and the recompression ranges."""
    image, ranges, cursor = bytearray(), [], 0
    for offset, length, wrapper in streams:
        compressed = data[offset:offset + length]
        plain = inflate(compressed, wrapper)
        level = reproducing_level(compressed, plain, wrapper)
        if level is None:
            continue
        image += data[cursor:offset]
        ranges.append((len(image), len(plain), level, 1 if wrapper == "raw" else 0))
        image += plain
        cursor = offset + length
    image += data[cursor:]
    return bytes(image), ranges


def relay_classic(classic):
    """A classic BSDIFF40 patch laid out again as the ENDSLEY/BSDIFF43 delta."""
    if classic[:8] != b"BSDIFF40":
        raise SystemExit("bsdiff wrote no BSDIFF40 patch")
    control_length = read_sign_magnitude(classic, 8)
    diff_length = read_sign_magnitude(classic, 16)
    new_size = read_sign_magnitude(classic, 24)
    at = 32
    control = bz2.decompress(classic[at:at + control_length])
    at += control_length
    diff = bz2.decompress(classic[at:at + diff_length])
    extra = bz2.decompress(classic[at + diff_length:])
    out = [b"ENDSLEY/BSDIFF43", sign_magnitude(new_size)]
    diff_at = extra_at = 0
    for i in range(0, len(control), 24):
        x = read_sign_magnitude(control, i)
        y = read_sign_magnitude(control, i + 8)
        z = read_sign_magnitude(control, i + 16)
        out += [control[i:i + 24], diff[diff_at:diff_at + x], extra[extra_at:extra_at + y]]
        diff_at += x
        extra_at += y
    return b"".join(out)


def container(old_size, uncompression, recompression, delta):
    out = [b"GFbFv1_0", struct.pack(">IQ", 0, old_size), struct.pack(">I", len(uncompression))]
    out += [struct.pack(">QQ", offset, length) for offset, length in uncompression]
    out.append(struct.pack(">I", len(recompression)))
    out += [struct.pack(">QQBBBB", offset, length, 0, level, 0, nowrap)
            for offset, length, level, nowrap in recompression]
    out.append(struct.pack(">IB", 1, 0))
    out.append(struct.pack(">QQQQQ", 0, old_size, 0, 0, len(delta)))
    out.append(delta)
    return b"".join(out)


def build(old_path, new_path, outdir):
    os.makedirs(outdir, exist_ok=True)
    old = open(old_path, "rb").read()
    new = open(new_path, "rb").read()
    old_img, uncompression = old_image(old, streams_of(old_path))
    new_img, recompression = new_image(new, streams_of(new_path))
    paths = {name: os.path.join(outdir, name) for name in
             ("old.image", "new.image", "classic.bsdiff", "delta.bin", "container.bin", "patch.gz")}
    open(paths["old.image"], "wb").write(old_img)
    open(paths["new.image"], "wb").write(new_img)
    subprocess.run(["bsdiff", paths["old.image"], paths["new.image"], paths["classic.bsdiff"]], check=True)
    delta = relay_classic(open(paths["classic.bsdiff"], "rb").read())
    open(paths["delta.bin"], "wb").write(delta)
    body = container(len(old_img), uncompression, recompression, delta)
    open(paths["container.bin"], "wb").write(body)
    open(paths["patch.gz"], "wb").write(gzip.compress(body, 6))
    print(json.dumps({"uncompression": len(uncompression), "recompression": len(recompression),
                      "levels": sorted({r[2] for r in recompression}),
                      "old_image": len(old_img), "new_image": len(new_img)}))


_VOCABULARY = None


def class_like(rng, size):
    """Bytes that compress about as class files do: names, keywords and numbers."""
    global _VOCABULARY
    if _VOCABULARY is None:
        words = random.Random(99)
        _VOCABULARY = [bytes(words.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(words.randint(2, 12)))
                       for _ in range(2000)] + [struct.pack(">I", words.getrandbits(32)) for _ in range(400)]
    separators = [bytes([c]) for c in b" ;(){}.\n\x00\x01\x07"]
    out, length = [], 0
    while length < size:
        piece = b"".join(w + s for w, s in zip(rng.choices(_VOCABULARY, k=256), rng.choices(separators, k=256)))
        out.append(piece)
        length += len(piece)
    return b"".join(out)[:size]


def jar_members(rng, kilobytes):
    """Name -> (bytes, how stored) for a JAR of about `kilobytes` compressed."""
    members, total = {}, 0
    i = 0
    while total < kilobytes * 1024:
        kind = rng.random()
        if kind < 0.7:
            data = class_like(rng, rng.randint(200, 40_000))
            members[f"com/example/game/C{i}.class"] = (data, rng.choice([6, 6, 6, 9, 1]))
            total += len(data) // 3
        elif kind < 0.9:
            data = rng.randbytes(rng.randint(1_000, 120_000))
            members[f"assets/textures/t{i}.png"] = (data, 6)
            total += len(data)
        else:
            data = rng.randbytes(rng.randint(100, 5_000))
            members[f"assets/sounds/s{i}.ogg"] = (data, None)
            total += len(data)
        i += 1
    members["META-INF/MANIFEST.MF"] = (b"Manifest-Version: 1.0\r\nMain-Class: com.example.game.Main\r\n", 6)
    return members


def write_jar(path, members):
    with zipfile.ZipFile(path, "w") as jar:
        for name in sorted(members):
            data, level = members[name]
            info = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
            if level is None:
                jar.writestr(info, data, compress_type=zipfile.ZIP_STORED)
            else:
                jar.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=level)


def jar_pair(outdir, kilobytes, seed):
    rng = random.Random(seed)
    members = jar_members(rng, kilobytes)
    write_jar(os.path.join(outdir, "old.jar"), members)
    changed = dict(members)
    names = sorted(members)
    for name in rng.sample(names, max(1, len(names) // 20)):
        data, level = changed[name]
        cut = rng.randrange(len(data))
        changed[name] = (data[:cut] + class_like(rng, rng.randint(1, 3_000)) + data[cut:], level)
    for name in rng.sample(names, max(1, len(names) // 50)):
        del changed[name]
    for j in range(max(1, len(names) // 40)):
        changed[f"com/example/game/N{j}.class"] = (class_like(rng, rng.randint(200, 20_000)), 6)
    write_jar(os.path.join(outdir, "new.jar"), changed)


def zlib_pair(outdir):
    """Files with a zlib-wrapped stream at level 9 and a raw one at level 1 among plain bytes."""
    rng = random.Random(7)
    for name, edit in (("old.bin", b""), ("new.bin", b"patched in the new file ")):
        first = class_like(rng, 50_000) + edit
        second = edit + class_like(rng, 30_000)
        parts = [b"HEAD" * 100, compress(first, 9, "zlib"), b"MIDDLE" * 50, compress(second, 1, "raw"), b"TAIL"]
        data, ranges, at = b"", [], 0
        for index, part in enumerate(parts):
            if index in (1, 3):
                ranges.append({"offset": at, "length": len(part), "wrapper": "zlib" if index == 1 else "raw"})
            data += part
            at += len(part)
        open(os.path.join(outdir, name), "wb").write(data)
        with open(os.path.join(outdir, name + ".ranges.json"), "w") as f:
            json.dump(ranges, f)


def main(argv):
    if len(argv) == 5 and argv[1] == "jar-pair":
        os.makedirs(argv[2], exist_ok=True)
        jar_pair(argv[2], int(argv[3]), int(argv[4]))
    elif len(argv) == 3 and argv[1] == "zlib-pair":
        os.makedirs(argv[2], exist_ok=True)
        zlib_pair(argv[2])
    elif len(argv) == 5 and argv[1] == "build":
        build(argv[2], argv[3], argv[4])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
