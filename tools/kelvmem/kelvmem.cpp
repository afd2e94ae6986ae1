/*
 * Describes the converter to the shared program_main as one constant table: options, defaults,
 * help text and the writer's three callbacks.
 */
#include "kelvmem/kelvmem.h"

#include "kelvmem/vmem_writer.h"

// .size and .write divide by the word width and drop remainders, so both rely on .check's
// refusals: 6 bytes at width 4 would count as one word.
const program_desc KELVMEM_PROGRAM = {
    .name = "kelvmem",
    .usage = "Usage: kelvmem [options] input-file output-file\n",
    .help_column = 24,
    .options = CLI_CONVERTERS | CLI_KELVMEM,
    .default_origin = 0,
    .alias = nullptr,
    .alias_origin = 0,
    .text_output = true,
    .holes_skipped = true,
    .size = vmem_image_size,
    .check = vmem_image_check,
    .write = vmem_image_write,
    .help_intro =
        "Writes the image as a Verilog memory file that $readmemh reads: words of\n"
        "--word-width bytes from word 0 at --base, an @ line before each stretch.\n",
    .help_end = CLI_LONG_NUMBERS_HELP,
};
