// kelsrec: one KELMO object to Motorola S-records.
#pragma once

#include "common/program.h"

extern const program_desc KELSREC_PROGRAM;
