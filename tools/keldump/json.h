// The object as one JSON document (--json, json.cpp), for scripts; the keys
// are named in keldump(1).
//
//   keldump_json(stream, "x.o", &c, &place, stdout);
#pragma once

#include <cstdint>
#include <cstdio>

struct conversion;

// The object, from a stream over it (null: the open failed), as one JSON
// document on out, which gets it only once the whole object is read and
// decoded (and placed, where place asks for it): a failure leaves out
// untouched, with one message on standard error. 0, or 1 for a failure.
struct keldump_place_request {
  uint32_t origin;
  uint32_t align;
};
int keldump_json(FILE* stream, const char* name, conversion* c, const keldump_place_request* place, FILE* out);
