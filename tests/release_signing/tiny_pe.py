#!/usr/bin/python3
# Writes the smallest PE32+ image the Authenticode tools accept: DOS
# header, PE header, one code section holding `ret`. The second argument,
# when given, is put in the section so two files differ.
import struct
import sys


def image(tag):
    dos = bytearray(64)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 64)
    coff = struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, 240, 0x0022)
    opt = bytearray(240)
    struct.pack_into("<H", opt, 0, 0x20B)  # PE32+
    struct.pack_into("<I", opt, 16, 0x1000)  # entry point
    struct.pack_into("<Q", opt, 24, 0x140000000)  # image base
    struct.pack_into("<II", opt, 32, 0x1000, 0x200)  # section and file alignment
    struct.pack_into("<HH", opt, 40, 6, 0)  # operating system version
    struct.pack_into("<HH", opt, 48, 6, 0)  # subsystem version
    struct.pack_into("<I", opt, 56, 0x2000)  # size of image
    struct.pack_into("<I", opt, 60, 0x200)  # size of headers
    struct.pack_into("<H", opt, 68, 3)  # console subsystem
    struct.pack_into("<QQQQ", opt, 72, 0x100000, 0x1000, 0x100000, 0x1000)
    struct.pack_into("<I", opt, 108, 16)  # data directories
    section = struct.pack("<8sIIIIIIHHI", b".text", 0x200, 0x1000, 0x200, 0x200, 0, 0, 0, 0, 0x60000020)
    head = bytes(dos) + b"PE\0\0" + coff + bytes(opt) + section
    body = bytes([0xC3]) + tag.encode()
    return head + bytes(0x200 - len(head)) + body + bytes(0x200 - len(body))


with open(sys.argv[1], "wb") as out:
    out.write(image(sys.argv[2] if len(sys.argv) > 2 else ""))
