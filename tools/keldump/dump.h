// The object as kelmk text (dump.cpp), and the opening that the text and
// the JSON share: a pipe is held as far as the object reaches, what follows
// read on through the conversion's input.
//
//   keldump_result r = keldump_dump("x.o", stdout);
//
// An object the reader refuses gets the library's message (obj_perror,
// prefix "keldump") on standard error and no dump. A header area that cannot
// be decoded is still dumped whole: the bytes from the first one that fails
// are printed raw (header_bytes) behind a comment that gives their offset and
// the reason.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "objfile/reader.h"

struct byte_store;
struct conversion;
struct platform_input;

enum keldump_result {
  KELDUMP_DECODED,     // every header record decoded
  KELDUMP_RAW_HEADER,  // dumped whole, part of the header area as raw bytes
  KELDUMP_REFUSED,     // the reader refused the object; nothing or part dumped
};

keldump_result keldump_dump(const char* name, FILE* out);
// The same from a stream opened on the object (null: the open failed, errno
// tells why), which it closes. Where the stream holds only the start of a
// pipe (keldump_open_stream), input is what the rest is read on from.
keldump_result keldump_dump_stream(FILE* stream, const char* name, FILE* out, platform_input* input = nullptr);

// Opens the object into c, once for the dump and the placement alike, and
// gives a stream over it from its start (null: errno tells why). A pipe is
// held only as far as the object reaches; what follows it is read on
// through c->input, its count never limited by memory.
FILE* keldump_open_stream(const char* name, conversion* c);
// Reads what follows on to the input's end, for a run that does not show it
// (--json), so that the input is read whole as for the text; false
// (obj_errno) when the read fails.
bool keldump_read_to_end(platform_input* input);
// The message for a store that failed, naming its folder; false.
bool keldump_store_failed(const byte_store& store);

// Opens the object from a stream as keldump_dump_stream does; false after
// the message (the library's, or out of memory for a pipe).
bool keldump_open(FILE* stream, const char* name, object_file* file);
// object_length as the file holds it.
uint32_t keldump_stored_object_length(const object_file& f);

// Text for a comment line: a line break (legal in a file name) would end the
// comment and turn the rest into a statement, so it is written as \n.
std::string keldump_comment_text(std::string_view text);
