#!/usr/bin/python3
"""Makes the runtime archives of the unpacking tests.

    make_archive.py CASE OUT

writes the archive of CASE to OUT. Archives come from the real `tar` and
`zip` wherever they can make the case; Python's tarfile and zipfile craft
the members those tools will not write (devices, absolute and climbing
names, duplicates, lying sizes and checksums, a central directory in
another order than the local headers). Every file member holds a short
text, so a test can show what was unpacked.
"""
import gzip
import io
import os
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile
import zlib


def tree(root, files, dirs=()):
    for d in dirs:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def gnu_tar(root, out, names, *options):
    subprocess.run(["tar", "--sort=name", "--owner=0", "--group=0", *options, "-C", root, "-czf", out, *names],
                   check=True)


def zip_tool(root, out, names, *options):
    # zip names its output *.zip; it is made aside and moved into place.
    made = os.path.join(root, "..", "made.zip")
    subprocess.run(["zip", "-q", "-X", *options, made, *names], cwd=root, check=True)
    os.replace(made, out)


def crafted_tar(out, members, fmt=tarfile.GNU_FORMAT, compress=True):
    """members: (name, type, text) with type a tarfile type byte."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=fmt) as tar:
        for name, kind, text in members:
            info = tarfile.TarInfo(name)
            info.type = kind
            data = text.encode() if text is not None else b""
            info.size = len(data) if kind in (tarfile.REGTYPE, tarfile.AREGTYPE, tarfile.CONTTYPE) else 0
            if kind in (tarfile.SYMTYPE, tarfile.LNKTYPE):
                info.linkname = "target"
            tar.addfile(info, io.BytesIO(data) if info.size else None)
    body = raw.getvalue()
    with open(out, "wb") as f:
        f.write(gzip.compress(body) if compress else body)
    return body


def crafted_zip(out, members):
    """members: (name, text or None for a directory, unix mode or None)."""
    with zipfile.ZipFile(out, "w") as z:
        for name, text, mode in members:
            info = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            if mode is None:
                info.create_system = 0
                info.external_attr = 0
            else:
                info.create_system = 3
                info.external_attr = mode << 16
            z.writestr(info, (text or "").encode())


def zip_records(data):
    """Offsets of the central directory entries and of the end record."""
    end = data.rfind(b"PK\x05\x06")
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    entries, at = [], offset
    for _ in range(count):
        entries.append(at)
        n, m, k = struct.unpack_from("<HHH", data, at + 28)
        at += 46 + n + m + k
    return entries, end


def patch_central_entry(path, index, field_offset, fmt, value):
    data = bytearray(open(path, "rb").read())
    entries, _ = zip_records(bytes(data))
    struct.pack_into(fmt, data, entries[index] + field_offset, value)
    open(path, "wb").write(bytes(data))


def reverse_central_directory(path):
    data = open(path, "rb").read()
    entries, end = zip_records(data)
    bounds = entries + [end]
    pieces = [data[bounds[i]:bounds[i + 1]] for i in range(len(entries))]
    open(path, "wb").write(data[:entries[0]] + b"".join(reversed(pieces)) + data[end:])


def as_zip64(path):
    """Rewrites a one-entry archive with ZIP64 sizes, offset and end records."""
    data = open(path, "rb").read()
    entries, end = zip_records(data)
    at = entries[0]
    head = bytearray(data[at:at + 46])
    n, m, k = struct.unpack_from("<HHH", head, 28)
    name = data[at + 46:at + 46 + n]
    csize, usize = struct.unpack_from("<II", head, 20)
    offset = struct.unpack_from("<I", head, 42)[0]
    extra = struct.pack("<HHQQQ", 1, 24, usize, csize, offset)
    struct.pack_into("<II", head, 20, 0xFFFFFFFF, 0xFFFFFFFF)
    struct.pack_into("<HHH", head, 28, n, len(extra), 0)
    struct.pack_into("<I", head, 42, 0xFFFFFFFF)
    central = bytes(head) + name + extra
    cd_offset = at
    record_offset = cd_offset + len(central)
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, len(central), cd_offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, record_offset, 1)
    eocd = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    open(path, "wb").write(data[:at] + central + record + locator + eocd)


JDK = {"jdk-17/release": "JAVA_VERSION=17", "jdk-17/bin/java.exe": "java"}


def make(case, out, work):
    T = tarfile
    if case == "tar-jdk":
        tree(work, JDK, ["jdk-17/bin"])
        gnu_tar(work, out, ["jdk-17"])
    elif case == "tar-empty":
        subprocess.run(["tar", "-czf", out, "-T", "/dev/null"], check=True)
    elif case == "tar-dot-prefix":
        tree(work, JDK)
        gnu_tar(work, out, ["."])
    elif case == "tar-symlink":
        tree(work, {"jdk/release": "r"})
        os.symlink("release", os.path.join(work, "jdk/link"))
        gnu_tar(work, out, ["jdk"])
    elif case == "tar-hardlink":
        tree(work, {"jdk/a": "same"})
        os.link(os.path.join(work, "jdk/a"), os.path.join(work, "jdk/b"))
        gnu_tar(work, out, ["jdk"])
    elif case == "tar-fifo":
        os.makedirs(os.path.join(work, "jdk"))
        os.mkfifo(os.path.join(work, "jdk/pipe"))
        gnu_tar(work, out, ["jdk"])
    elif case in ("tar-sparse", "tar-pax-sparse"):
        # A megabyte hole, then three bytes: GNU tar writes it as a sparse
        # member in both its formats (its pax form beside a plain file).
        os.makedirs(os.path.join(work, "jdk"))
        with open(os.path.join(work, "jdk/sparse"), "wb") as f:
            f.truncate(1 << 20)
            f.seek(1 << 20)
            f.write(b"end")
        if case == "tar-sparse":
            gnu_tar(work, out, ["jdk/sparse"], "--format=gnu", "--sparse")
        else:
            tree(work, {"jdk/release": "r"})
            gnu_tar(work, out, ["jdk/release", "jdk/sparse"], "--format=pax", "--sparse")
    elif case in ("tar-two-archives", "tar-split-members", "tar-zero-padded", "tar-trailing-garbage"):
        # Two gzip members: two whole archives one after the other, or one
        # tar stream cut in two; and one member with zeros or other bytes
        # after it.
        tree(work, {"jdk/a": "a", "jdk/b": "b"})
        gnu_tar(work, os.path.join(work, "a.tgz"), ["jdk/a"])
        gnu_tar(work, os.path.join(work, "b.tgz"), ["jdk/b"])
        whole = subprocess.run(["tar", "--sort=name", "-C", work, "-cf", "-", "jdk"], check=True,
                               capture_output=True).stdout
        first = open(os.path.join(work, "a.tgz"), "rb").read()
        made = {
            "tar-two-archives": first + open(os.path.join(work, "b.tgz"), "rb").read(),
            "tar-split-members": gzip.compress(whole[:700]) + gzip.compress(whole[700:]),
            "tar-zero-padded": first + bytes(1000),
            "tar-trailing-garbage": first + b"junk",
        }
        open(out, "wb").write(made[case])
    elif case == "tar-dir-size":
        # A directory whose size field says 100, as some writers leave it:
        # no data follows it, and the empty file after it is a member.
        tree(work, {"jdk/conf/empty": "", "jdk/release": "r"})
        raw = bytearray(subprocess.run(["tar", "--sort=name", "--owner=0", "--group=0", "-C", work, "-cf", "-", "jdk"],
                                       check=True, capture_output=True).stdout)
        at = raw.index(b"jdk/conf/\0")
        raw[at + 124:at + 136] = b"%011o\0" % 100
        open(out, "wb").write(gzip.compress(fix_checksum(bytes(raw), at)))
    elif case == "tar-large-record":
        # Records of 20480 blocks: 10 MiB of zeros after the end blocks.
        tree(work, {"jdk/a": "a"})
        gnu_tar(work, out, ["jdk"], "-b", "20480")
    elif case == "tar-listed-twice":
        # GNU tar writes the second copy as a hard link to the first.
        tree(work, {"jdk/release": "r"})
        gnu_tar(work, out, ["jdk/release", "jdk/release"])
    elif case == "tar-duplicate":
        crafted_tar(out, [("jdk/release", T.REGTYPE, "one"), ("jdk/release", T.REGTYPE, "two")])
    elif case == "tar-archive-bin":
        tree(work, {"archive.bin": "not the archive"})
        gnu_tar(work, out, ["archive.bin"])
    elif case == "tar-nested-archive-bin":
        tree(work, {"jdk/archive.bin": "a runtime file", "jdk/release": "r"})
        gnu_tar(work, out, ["jdk"])
    elif case == "tar-four-files":
        tree(work, {f"jdk/f{i}": str(i) for i in range(4)})
        gnu_tar(work, out, ["jdk"])
    elif case == "tar-long-names":
        deep = "/".join(["directory-" + str(i) for i in range(12)])
        tree(work, {f"jdk/{deep}/file": "deep"})
        gnu_tar(work, out, ["jdk"], "--format=gnu")
    elif case == "tar-pax-names":
        deep = "/".join(["directory-" + str(i) for i in range(12)])
        tree(work, {f"jdk/{deep}/file": "deep"})
        gnu_tar(work, out, ["jdk"], "--format=pax")
    elif case == "tar-cut-in-data":
        tree(work, {"jdk/big": "x" * 10_000})
        body = subprocess.run(["tar", "-C", work, "-cf", "-", "jdk/big"], check=True, capture_output=True).stdout
        open(out, "wb").write(gzip.compress(body[:512 + 5_000]))
    elif case == "tar-gzip-cut":
        tree(work, {"jdk/big": "".join(str(i) for i in range(20_000))})
        gnu_tar(work, os.path.join(work, "whole.tgz"), ["jdk/big"])
        whole = open(os.path.join(work, "whole.tgz"), "rb").read()
        open(out, "wb").write(whole[:len(whole) // 2])
    elif case == "tar-char":
        crafted_tar(out, [("jdk/tty", T.CHRTYPE, None)])
    elif case == "tar-block":
        crafted_tar(out, [("jdk/disk", T.BLKTYPE, None)])
    elif case == "tar-contiguous":
        crafted_tar(out, [("jdk/contiguous", T.CONTTYPE, "c")])
    elif case == "tar-unknown-type":
        crafted_tar(out, [("jdk/odd", b"Z", None)])
    elif case == "tar-global-header":
        crafted_tar(out, [("pax_global_header", T.XGLTYPE, None)])
    elif case == "tar-dotdot":
        crafted_tar(out, [("../evil", T.REGTYPE, "evil")])
    elif case == "tar-absolute":
        crafted_tar(out, [("/evil", T.REGTYPE, "evil")])
    elif case == "tar-backslash":
        crafted_tar(out, [("jdk\\bin\\java.exe", T.REGTYPE, "java")])
    elif case == "tar-regular-named-like-dir":
        crafted_tar(out, [("jdk/", T.REGTYPE, "")])
    elif case == "tar-dir-over-file":
        crafted_tar(out, [("jdk", T.REGTYPE, "file"), ("jdk/", T.DIRTYPE, None)])
    elif case == "tar-file-over-dir":
        crafted_tar(out, [("jdk/", T.DIRTYPE, None), ("jdk", T.REGTYPE, "file")])
    elif case == "tar-not-utf8":
        raw = crafted_tar(os.path.join(work, "x"), [("jdk/name-\x01", T.REGTYPE, "x")], compress=False)
        at = raw.index(b"name-\x01")
        raw = raw[:at + 5] + b"\xff" + raw[at + 6:]
        raw = fix_checksum(raw, 0)
        open(out, "wb").write(gzip.compress(raw))
    elif case == "tar-bad-checksum":
        raw = bytearray(crafted_tar(os.path.join(work, "x"), [("jdk/release", T.REGTYPE, "r")], compress=False))
        raw[0] = ord("k")
        open(out, "wb").write(gzip.compress(bytes(raw)))
    elif case == "zip-jdk":
        tree(work, JDK)
        zip_tool(work, out, ["jdk-17/release", "jdk-17/bin/java.exe"], "-D")
    elif case == "zip-jdk-dirs":
        tree(work, JDK)
        zip_tool(work, out, ["jdk-17"], "-r")
    elif case == "zip-symlink":
        tree(work, {"jdk/release": "r"})
        os.symlink("release", os.path.join(work, "jdk/link"))
        zip_tool(work, out, ["jdk/link"], "-y")
    elif case == "zip-encrypted":
        tree(work, {"jdk/release": "r"})
        zip_tool(work, out, ["jdk/release"], "-P", "secret")
    elif case == "zip-bzip2":
        tree(work, {"jdk/release": "r" * 100})
        zip_tool(work, out, ["jdk/release"], "-Z", "bzip2")
    elif case == "zip-dotdot":
        crafted_zip(out, [("../evil", "evil", None)])
    elif case == "zip-absolute":
        crafted_zip(out, [("/evil", "evil", None)])
    elif case == "zip-drive":
        crafted_zip(out, [("C:/evil", "evil", None)])
    elif case == "zip-share":
        crafted_zip(out, [("\\\\server\\share\\evil", "evil", None)])
    elif case == "zip-inner-dotdot":
        crafted_zip(out, [("jdk/../evil", "evil", None)])
    elif case == "zip-backslash":
        crafted_zip(out, [("jdk\\bin\\java.exe", "java", None)])
    elif case == "zip-duplicate":
        import warnings
        warnings.simplefilter("ignore")
        crafted_zip(out, [("jdk/release", "one", None), ("jdk/release", "two", None)])
    elif case == "zip-archive-bin":
        crafted_zip(out, [("archive.bin", "not the archive", None)])
    elif case == "zip-four-files":
        crafted_zip(out, [(f"jdk/f{i}", str(i), None) for i in range(4)])
    elif case == "zip-fifo-mode":
        crafted_zip(out, [("jdk/pipe", "", 0o010644)])
    elif case == "zip-dir-with-file-mode":
        crafted_zip(out, [("jdk/", None, 0o100755)])
    elif case == "zip-unix-modes":
        crafted_zip(out, [("jdk/", None, 0o040755), ("jdk/bin/java", "java", 0o100755)])
    elif case == "zip-longer-than-declared":
        crafted_zip(out, [("jdk/release", "0123456789", None)])
        patch_central_entry(out, 0, 24, "<I", 4)
    elif case == "zip-crc":
        crafted_zip(out, [("jdk/release", "0123456789", None)])
        patch_central_entry(out, 0, 16, "<I", 0x12345678)
    elif case == "zip-cd-order":
        crafted_zip(out, [("jdk/first", "first", None), ("jdk/second", "second", None), ("../evil", "evil", None)])
        reverse_central_directory(out)
    elif case == "zip-zip64":
        crafted_zip(out, [("jdk/release", "zip64 sizes", None)])
        as_zip64(out)
    elif case == "zip-cut":
        tree(work, JDK)
        zip_tool(work, os.path.join(work, "whole.zip"), ["jdk-17"], "-r")
        whole = open(os.path.join(work, "whole.zip"), "rb").read()
        open(out, "wb").write(whole[:len(whole) - 30])
    elif case == "zip-empty":
        open(out, "wb").write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 0, 0))
    elif case == "bzip2":
        open(out, "wb").write(b"BZh91AY&SY")
    elif case == "three-bytes":
        open(out, "wb").write(b"\x1f\x8b\x08")
    else:
        raise SystemExit(f"unknown case {case}")


def fix_checksum(raw, at):
    block = bytearray(raw[at:at + 512])
    block[148:156] = b" " * 8
    block[148:156] = b"%06o\x00 " % sum(block)
    return raw[:at] + bytes(block) + raw[at + 512:]


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as scratch:
        work = os.path.join(scratch, "tree")
        os.mkdir(work)
        make(argv[1], os.path.abspath(argv[2]), work)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
