#include "kelsrec/kelsrec.h"

#include "kelsrec/srec_writer.h"

const program_desc KELSREC_PROGRAM = {
    "kelsrec",
    "Usage: kelsrec [-o relocation-origin] [-p segment-alignment] input-file  output-file\n",
    "  -o ORIGIN             address of the code's first byte (default 0)\n"
    "  -p ALIGNMENT          alignment of the data and bss, 1 to 2147483647 (default 16)\n"
    "  --gap-fill=BYTE       fill the gap and the padding with BYTE, 0 to 255 (default 0)\n"
    "                        (the image is then cut into records as one run)\n"
    "  --pad-to=ADDRESS      fill bytes behind the image up to ADDRESS (an\n"
    "                        address from the origin to 0x100000000, not a size)\n"
    "  --max-size=BYTES      fail when the image covers more than BYTES bytes\n"
    "  --checksum=KIND       store a checksum of the bytes before it: crc32,\n"
    "                        crc32-mpeg2, crc16-ccitt, crc16-xmodem or sum8\n"
    "  --checksum-at=ADDRESS where it goes (default: behind the image)\n"
    "  --checksum-endian=E   little or big: a CRC's byte order (default little)\n"
    "  --reverse-bytes=N     reverse each group of N bytes (2, 4 or 8)\n"
    "  --interleave=N        write bytes B to B+W-1 of each group of N (2 to\n"
    "  --byte=B              256): one lane, an image at origin / N\n"
    "  --interleave-width=W  the lane's bytes per group (default 1)\n"
    "  --record-length=N     data bytes per record, 1 to 252, 251 or 250 for S1, S2\n"
    "                        or S3 records (default 16)\n"
    "  --address-length=N    address bytes per record: 2 (S1), 3 (S2) or 4 (S3)\n"
    "                        (default: the fewest that hold the image and _main)\n"
    "  --no-start            address 0 in the termination record, not _main's\n"
    "  --skip-gap            no records for the gap between code and data\n"
    "  --line-end=lf|crlf    the line end of every record (default: the system's)\n"
    "  -q, --quiet           print no placement and _main lines\n"
    "  --help                print this text and exit\n"
    "  --version             print the version and exit\n"
    "Long options take one whole number: 256, 0x100, 100h, $100, 0b1_0000_0000.\n",
    CLI_RECORD_OPTIONS | CLI_ADDRESS_LENGTH_OPTION,
    0,
    nullptr,
    0,
    true,
    srec_image_size,
    srec_image_check,
    srec_image_write,
};
