// The placement that -o and -p ask for (placement.cpp): kelbin's steps on
// the object, reported as comments, through the steps the converters share
// (common/convert.h).
//
//   keldump_placement(&c, "x.o", 0x100, 16, stdout);
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct conversion;

// Through the steps the programs take, from the object c holds open (or
// opens): 0, or 1 when kelbin would refuse the object (the reason as a
// comment).
int keldump_placement(conversion* c, const char* name, uint32_t origin, uint32_t align, FILE* out);
// Loads, places and relocates as kelbin does; the reason kelbin would
// refuse the object, empty when it would not. The bases go to report as
// comments (null: nowhere), before relocation prints its own messages.
std::string keldump_relocate(conversion* c, const char* name, uint32_t origin, uint32_t align, FILE* report);
