#include "kelbin/kelbin.h"

#include "kelbin/flat_image.h"

namespace {

// A DOS COM program is loaded behind the 256-byte PSP.
constexpr uint32_t COM_ORIGIN = 0x100;

}  // namespace

const program_desc KELBIN_PROGRAM = {
    "kelbin",
    "Usage: kelbin [-o relocation-origin] [-p segment-alignment] input-file  output-file\n"
    "       kelcom [-p segment-alignment] input-file output-file\n",
    "  -o ORIGIN           address of the code's first byte (default 0; 0x100 as kelcom)\n"
    "  -p ALIGNMENT        alignment of the data and bss, 1 to 2147483647 (default 16)\n"
    "  -b TAIL-END         zero bytes behind the data up to TAIL-END bytes from the origin\n"
    "  --gap-fill=BYTE     fill the gap and the padding with BYTE, 0 to 255 (default 0)\n"
    "  --pad-to=ADDRESS    fill bytes behind the image up to ADDRESS (an\n"
    "                      address from the origin to 0x100000000, not a size)\n"
    "  --max-size=BYTES    fail when the image covers more than BYTES bytes\n"
    "  --checksum=KIND     store a checksum of the bytes before it: crc32,\n"
    "                      crc32-mpeg2, crc16-ccitt, crc16-xmodem or sum8\n"
    "  --checksum-at=ADDRESS\n"
    "                      where it goes (default: behind the image)\n"
    "  --checksum-endian=E little or big: a CRC's byte order (default little)\n"
    "  --reverse-bytes=N   reverse each group of N bytes (2, 4 or 8)\n"
    "  --interleave=N      write bytes B to B+W-1 of each group of N (2 to\n"
    "  --byte=B            256): one lane, an image at origin / N\n"
    "  --interleave-width=W\n"
    "                      the lane's bytes per group (default 1)\n"
    "  -q, --quiet         print no placement lines\n"
    "  --help              print this text and exit\n"
    "  --version           print the version and exit\n"
    "Long options take one whole number: 256, 0x100, 100h, $100, 0b1_0000_0000.\n",
    CLI_TAIL_OPTION,
    0,
    "kelcom",
    COM_ORIGIN,
    false,
    flat_image_size,
    flat_image_check,
    flat_image_write,
};
