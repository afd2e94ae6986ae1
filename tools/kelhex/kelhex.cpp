#include "kelhex/kelhex.h"

#include "kelhex/hex_writer.h"

const program_desc KELHEX_PROGRAM = {
    "kelhex",
    "Usage: kelhex [-o relocation-origin] [-p segment-alignment] input-file  output-file\n",
    false,
    0,
    nullptr,
    0,
    true,
    hex_image_size,
    hex_image_write,
};
