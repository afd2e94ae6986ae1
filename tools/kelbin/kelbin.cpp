/*
 * Binds the flat image functions to a program description: the table pairs the size, check and
 * write callbacks with the usage texts, option sets and origins of one converter and its alias.
 */
#include "kelbin/kelbin.h"

#include "kelbin/flat_image.h"

namespace {

// A DOS COM program is loaded behind the 256-byte PSP.
constexpr uint32_t COM_ORIGIN = 0x100;

}  // namespace

// Under the alias kelcom the origin is COM_ORIGIN, 0x100, where kelbin has 0.
const program_desc KELBIN_PROGRAM = {
    .name = "kelbin",
    .usage =
        "Usage: kelbin [-o relocation-origin] [-p segment-alignment] input-file  output-file\n"
        "       kelcom [-p segment-alignment] input-file output-file\n",
    .help_usage =
        "Usage: kelbin [-o origin] [-p alignment] [-b tail-end] [options] input-file output-file\n"
        "       kelcom [-o origin] [-p alignment] [-b tail-end] [options] input-file output-file\n",
    .help_column = 22,
    .options = CLI_CONVERTERS | CLI_KELBIN,
    .default_origin = 0,
    .alias = "kelcom",
    .alias_origin = COM_ORIGIN,
    .text_output = false,
    .size = flat_image_size,
    .check = flat_image_check,
    .write = flat_image_write,
    .help_end = CLI_LONG_NUMBERS_HELP,
};
