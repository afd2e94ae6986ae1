/*
 * Describes the S-record converter as one constant table: its command line and help text, and the
 * srec_writer functions that size, check and write the output.
 */
#include "kelsrec/kelsrec.h"

#include "kelsrec/srec_writer.h"

// The write hook relies on the check hook having passed, as it tests neither address width nor
// count byte itself; a skipped hole writes nothing and only advances the next record's address.
const program_desc KELSREC_PROGRAM = {
    .name = "kelsrec",
    .usage = "Usage: kelsrec [-o relocation-origin] [-p segment-alignment] input-file  output-file\n",
    .help_usage = "Usage: kelsrec [-o origin] [-p alignment] [options] input-file output-file\n",
    .help_column = 24,
    .options = CLI_CONVERTERS | CLI_KELHEX_AND_KELSREC | CLI_KELSREC,
    .default_origin = 0,
    .alias = nullptr,
    .alias_origin = 0,
    .text_output = true,
    .holes_skipped = true,
    .size = srec_image_size,
    .check = srec_image_check,
    .write = srec_image_write,
    .help_end = CLI_LONG_NUMBERS_HELP,
};
