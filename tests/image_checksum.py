"""Checks a checksum that a converter stored in an image, computed here on
its own: python's zlib and binascii where they compute the kind, a few
lines for the others.

    python3 image_checksum.py KIND little|big IMAGE COVERED STORED_AT [FROM]

COVERED is the number of bytes from the image's start that the checksum
covers, STORED_AT the offset of its bytes; with FROM it covers the bytes
from offset FROM up to COVERED. The image is read in pieces, so
that one of 4 GiB costs no more memory than a small one. Exit status 0 when
they match; otherwise both values on standard error and status 1.
"""
import binascii
import sys
import zlib


def crc32_mpeg2(data, crc):
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc


def crc16_ccitt_false(data, crc):
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


# Each kind: its width, its starting value, the value after more bytes (as
# zlib.crc32(data, value) takes them), and the value stored.
KINDS = {
    "crc32": (4, 0, zlib.crc32, lambda v: v),
    "crc32-mpeg2": (4, 0xFFFFFFFF, crc32_mpeg2, lambda v: v),
    "crc16-ccitt": (2, 0xFFFF, crc16_ccitt_false, lambda v: v),
    "crc16-xmodem": (2, 0, binascii.crc_hqx, lambda v: v),
    "sum8": (1, 0, lambda d, v: (v + sum(d)) & 0xFF, lambda v: -v & 0xFF),
}
PIECE = 16 << 20

kind, order, path, covered, stored_at = sys.argv[1:6]
start = int(sys.argv[6], 0) if len(sys.argv) > 6 else 0
width, value, update, final = KINDS[kind]
with open(path, "rb") as image:
    image.seek(start)
    left = int(covered, 0) - start
    while left > 0:
        piece = image.read(min(left, PIECE))
        if not piece:
            sys.stderr.write("the image ends before the covered bytes\n")
            sys.exit(1)
        value = update(piece, value)
        left -= len(piece)
    image.seek(int(stored_at, 0))
    stored = image.read(width)
expected = final(value).to_bytes(width, order)
if stored != expected:
    sys.stderr.write("stored %s, computed %s\n" % (stored.hex(), expected.hex()))
    sys.exit(1)
