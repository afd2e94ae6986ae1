// kelvmem: one KELMO object (and any added inputs) to a Verilog memory file
// that $readmemh reads: words of --word-width bytes in the byte order of
// --word-endian, "@" word addresses from --base before the first word and
// behind every hole.
#pragma once

#include "common/program.h"

extern const program_desc KELVMEM_PROGRAM;
