// kelbin / kelcom: one KELMO object to a flat binary image (a DOS COM program
// when started as kelcom, which places the code at 0x100).
#pragma once

#include "common/program.h"

extern const program_desc KELBIN_PROGRAM;
