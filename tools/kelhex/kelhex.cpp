#include "kelhex/kelhex.h"

#include "kelhex/hex_writer.h"

const program_desc KELHEX_PROGRAM = {
    .name = "kelhex",
    .usage = "Usage: kelhex [-o relocation-origin] [-p segment-alignment] input-file  output-file\n",
    .help_usage = "Usage: kelhex [-o origin] [-p alignment] [options] input-file output-file\n",
    .help_column = 22,
    .options = CLI_CONVERTERS | CLI_KELHEX_AND_KELSREC | CLI_KELHEX,
    .default_origin = 0,
    .alias = nullptr,
    .alias_origin = 0,
    .text_output = true,
    .holes_skipped = true,
    .size = hex_image_size,
    .check = hex_image_check,
    .write = hex_image_write,
    .help_end = CLI_LONG_NUMBERS_HELP,
};
