// kelhex: one KELMO object to Intel HEX text.
#pragma once

#include "common/program.h"

extern const program_desc KELHEX_PROGRAM;
