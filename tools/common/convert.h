// The steps all programs share between the command line and the output:
// load the object, report the placement on standard output, place code, data
// and bss, check the tail, relocate, and plan the steps on the image
// (common/image.h describes the image the writers then walk).
//
//   conversion c;
//   if (int status = convert_prepare(program, settings, &c)) return status;
//   ... write c.image (common/image.h) ...
//   convert_release(&c);
//
// How each layer tells of a failure (a layer keeps to its own, and a step
// prints in one place):
//   lib/objfile, lib/module   a small code, 0 for success, kept in obj_errno
//                             (obj_perror prints it); no record or module
//   lib/support               number_parse: one result with every flag;
//                             read_number's flag and report hook stay for
//                             callers of that interface
//   tools/system              platform_status: 0, or the system's error number
//   tools/common, programs    bool (or 0 / exit status) after the message is
//                             printed; cli_parse returns a status and prints
//                             nothing, cli_report prints it
//   out of memory             every program (kelmk too) installs
//                             platform_end_when_out_of_memory's handler at
//                             its start and names the file it works on with
//                             platform_out_of_memory_concerns: an allocation
//                             it cannot have ends the run with "PROGRAM:
//                             FILE: out of memory", status 1, files it made
//                             removed. Layers that are called as libraries
//                             (lib/, kelmk_read, kelmk_write, the byte store)
//                             return it as their failure instead, and the
//                             program prints it in the same words. Only the
//                             symbol table's own allocations end with
//                             "symtab: out of memory" and status 3, as the
//                             library promises, unless the program hands it
//                             the handler (keldump does)
//
// Every failure of the object, the placement and the relocation is reported
// here, with the program's prefix, before any output file is opened; a
// failed preparation leaves nothing allocated or open.
//
// Code and data stay in the input file, which stays open while the output is
// written. Relocation only collects the places it would patch; a segment
// without any is copied from the file as it is (where the system can, its
// bytes never pass through memory), one with places that ascend without
// overlapping is read in blocks and relocated on the way, and only a segment
// whose places overlap or go back (they must be added in record order) is
// read whole and relocated in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/added_input.h"
#include "common/cli.h"
#include "common/image_layout.h"
#include "common/placement.h"
#include "common/refuse.h"
#include "module/module.h"
#include "system/platform.h"

// Code or data as the writers see it.
struct image_segment {
  const uint8_t* bytes = nullptr;  // relocated, in memory; null: in the input file
  uint32_t length = 0;
  uint64_t file_offset = 0;  // where it lies in the input file
  // When in the file: the places to relocate as it is read, in order and
  // never overlapping (a segment whose places are not so is read whole).
  const module_patch* patches = nullptr;
  size_t patch_count = 0;
};

struct conversion {
  loaded_module* module = nullptr;
  placement place;
  image_segment code;
  image_segment data;
  uint64_t tail_length = 0;  // zero bytes behind the data, when a tail end is set
  added_inputs added;        // read after the placement, in command-line order
  // The image as it is written, described once (image_plan_steps): its
  // runs, its steps, and where it is written (at the origin, or a lane of
  // --interleave N at origin / N). Its runs point at code and data above.
  image_layout image;
  platform_input* input = nullptr;  // the object file, open while the output is written
  const char* input_name = nullptr;
  // Where the report lines go: standard output, or standard error where the
  // output file is standard output itself, so that they stay out of the image;
  // null for a quiet run.
  FILE* report = stdout;
};

// Every address is 32 bits: 0, or 1 after the message where the image,
// placed at first_address, would have a byte past 0xFFFFFFFF (an image
// that ends exactly at 2^32 fits). `qualifier` stands before the reason
// ("with --linear "), or is empty.
int convert_check_address_space(const program_desc& program, const char* input, uint64_t first_address, uint64_t length,
                                const char* qualifier);

// A report line on c.report, unless the run is quiet.
void convert_report(const conversion& c, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Messages on standard error follow a report: when both streams share a
// file or terminal, the report must stand before them.
void convert_flush_report(const conversion& c);

// The steps, each of which the next builds on. They print nothing: the
// programs' messages and report are convert_prepare's, keldump gives its own.
//
// Opens the object, once (a later call reuses the open input), and gives a
// stream over it from its start for the reader library, which closes it;
// null with errno telling why.
FILE* convert_open_stream(const char* input, conversion* c);
// Opens the object once (unless c->input is open already) and loads its
// header area and segment table (code and data stay in the file); 0, or the library's code in obj_errno
// (errno holds the system's reason of a failed open).
int convert_load(const char* input, conversion* c);
// Places code, data and bss and gives the module its bases.
placement_status convert_place(conversion* c, uint32_t origin, uint32_t align);
// Relocates: gives the places that the load collected per segment and the
// exports their bases; 1 where the walk stopped (module.h tells why, and
// which stops print their own message).
int convert_relocate(conversion* c);

// What convert_place_and_relocate got to.
enum convert_stop {
  CONVERT_RELOCATED,      // placed and relocated
  CONVERT_NOT_PLACED,     // the placement refused (*status tells why)
  CONVERT_NOT_RELOCATED,  // relocation stopped (as convert_relocate)
};
// The steps behind the load, as the programs and keldump take them: places,
// reports the bases on report (each line behind lead; null: nowhere),
// flushes the report so that it stands before anything on standard error,
// and relocates. Only relocation's own messages are printed.
convert_stop convert_place_and_relocate(conversion* c, uint32_t origin, uint32_t align, FILE* report, const char* lead,
                                        placement_status* status);

// The reason the programs give for a relocation that stopped at a record
// whose target segment is above 2 (c.module->bad_target_offset >= 0),
// without their prefix.
std::string convert_unknown_target(const loaded_module& m);

// Every step for the programs, with their report on c->report and their
// messages: 0 with *out filled, or the exit status the run ends with (out
// released then). Segments whose places cannot be applied in one pass are
// read whole here.
int convert_prepare(const program_desc& program, const cli_settings& settings, conversion* out);

// Reads into memory the segments still in the input file and closes it.
// Needed before an output that is the input itself is truncated or replaced;
// false after the library's message when they cannot be read.
bool convert_load_all(const program_desc& program, conversion* c);

// Reads segment `index` (0 code, 1 data) into memory and relocates it there,
// unless it is there already; false after the library's message.
bool convert_hold_segment(const program_desc& program, conversion* c, int index);

// Reports that the input could not be read (a read error, or a file that
// another process shortened during the run) with the library's message;
// returns false.
bool convert_read_failed(const program_desc& program, const conversion& c, platform_status status);

// Closes the input and frees the module and everything else taken. The
// programs leave that to process exit, which is faster; a run repeated in
// one process must release.
void convert_release(conversion* c);
