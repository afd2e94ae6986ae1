// The converters as data: what sets kelbin (also started as kelcom), kelhex,
// kelsrec, kelvmem and kelcarray apart is one descriptor each, kept beside
// its writer;
// everything else is the one run that all of them share.
//
//   int main(int argc, char** argv) { return program_main(KELBIN_PROGRAM, argc, argv); }
//
// program_run reads the command line, loads, places and relocates the
// module, describes the image (common/image.h), checks everything that can
// be checked (placement, the image's addresses, the writer's own limits),
// and only then opens the output (system/output.h) and lets the writer fill
// it. It returns the exit
// status and releases what it allocated, so that a whole run can be repeated
// in one process (the fuzz target and the benchmark do).
#pragma once

#include <cstdint>

#include "common/program_desc.h"
#include "system/output.h"

int program_run(const program_desc& program, int argc, const char* const* argv);

// program_run as a process entry: platform_start_program before anything
// else.
int program_main(const program_desc& program, int argc, const char* const* argv);
