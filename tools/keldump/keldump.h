// keldump: prints a KELMO v2 object in kelmk's text format, so that
// `keldump x.o | kelmk - y.o` rebuilds x.o byte for byte (docs/kelmk.md is
// the format, docs/keldump.1 the program). One header per job:
//
//   keldump/dump.h        the object as text, and the opening both outputs share
//   keldump/json.h        the same as one JSON document (--json)
//   keldump/placement.h   kelbin's placement and symbol table, as comments
//   keldump/record_walk.h the header records, decoded a window at a time
//   keldump/byte_lines.h  byte lists as kelmk text
//   keldump/stretch.h     the object read through one block
//
// This one is the command line: keldump_run(argc, argv) is the whole program
// short of process exit. A refused object, a header area that cannot be
// decoded whole or memory that runs out end the run with status 1.
#pragma once

int keldump_run(int argc, const char* const* argv);
