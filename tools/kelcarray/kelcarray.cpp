#include "kelcarray/kelcarray.h"

#include "kelcarray/carray_writer.h"

const program_desc KELCARRAY_PROGRAM = {
    .name = "kelcarray",
    .usage = "Usage: kelcarray [options] input-file output-file\n",
    .help_column = 24,
    .options = CLI_CONVERTERS | CLI_KELCARRAY,
    .default_origin = 0,
    .alias = nullptr,
    .alias_origin = 0,
    .text_output = true,
    .holes_skipped = false,
    .size = carray_image_size,
    .check = carray_image_check,
    .write = carray_image_write,
    .help_intro =
        "Writes the image as a C source file for C99 and C++17: the flat image as\n"
        "an array of bytes, with its address and length.\n",
    .help_end = CLI_LONG_NUMBERS_HELP,
};
