"""Checks a checksum that a converter stored in an image, computed here on
its own: python's zlib and binascii where they compute the kind, a few
lines for the others.

    python3 image_checksum.py KIND little|big IMAGE COVERED STORED_AT

COVERED is the number of bytes from the image's start that the checksum
covers, STORED_AT the offset of its bytes. Exit status 0 when they match;
otherwise both values on standard error and status 1.
"""
import binascii
import sys
import zlib


def crc32_mpeg2(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc


def crc16_ccitt_false(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


KINDS = {
    "crc32": (4, lambda d: zlib.crc32(d)),
    "crc32-mpeg2": (4, crc32_mpeg2),
    "crc16-ccitt": (2, crc16_ccitt_false),
    "crc16-xmodem": (2, lambda d: binascii.crc_hqx(d, 0)),
    "sum8": (1, lambda d: -sum(d) & 0xFF),
}

kind, order, path, covered, stored_at = sys.argv[1:6]
width, compute = KINDS[kind]
image = open(path, "rb").read()
expected = compute(image[: int(covered, 0)]).to_bytes(width, order)
stored = image[int(stored_at, 0) : int(stored_at, 0) + width]
if stored != expected:
    sys.stderr.write("stored %s, computed %s\n" % (stored.hex(), expected.hex()))
    sys.exit(1)
