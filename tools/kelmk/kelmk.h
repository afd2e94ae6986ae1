// kelmk: turns a readable text description of a KELMO v2 object into the
// object's bytes, so that test fixtures and examples are text, not blobs.
// The text format is documented in docs/kelmk.md.
//
// A description is read twice, line by line, and never held whole: a line
// costs no more than the line, and a run of zeros costs nothing.
//
//   kelmk_text text;  kelmk_description d;  kelmk_failure f;
//   kelmk_text_from_stream(&text, stream_from_start);   // or _from_memory
//   kelmk_parse(&text, &d, &f);      // first reading: everything is checked,
//                                    // the header records go into the
//                                    // library's header builder, segment
//                                    // contents are only counted and their
//                                    // place in the text is kept
//   kelmk_writer w;  ... w.file / w.stream / w.memory ...
//   kelmk_write(&text, d, &w, &f);   // file header and records, then the
//                                    // contents read again from their places,
//                                    // terminator, appended bytes, cut at
//                                    // truncate
//   kelmk_make(text, &bytes, &f) does both in memory; kelmk_run(argc, argv)
//   does both between two files.
//
// Failures come back as a kelmk_failure (the description's line, 0 when no
// line is to blame, and a lower-case message); nothing is printed below
// kelmk_run. Malformed objects are the point of several knobs and are made
// as asked; what is refused is a description that is ambiguous or easy to
// misread (a value too wide for its field, a segment without a type, a
// header record among the segments).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform.h"
#include "objfile/format.h"
#include "objfile/writer.h"

struct kelmk_failure {
  int line = 0;
  std::string what;
};

// The lines of a description: from memory, or read from a stream in blocks
// (a block holds a whole line at least). Offsets count from the text's start.
struct kelmk_text {
  std::string_view memory;                  // the whole text, when there is no stream
  FILE* stream = nullptr;                   // read from its start; reopened to go back
  FILE* (*reopen)(void* source) = nullptr;  // a new stream from the start
  void* source = nullptr;
  size_t block_size = size_t{1} << 20;  // bytes read at a time
  std::string block;                    // bytes read and not yet taken
  size_t taken = 0;                     // of block
  size_t filled = 0;                    // of block
  bool stream_ended = false;
  uint64_t offset = 0;  // of the next line
  int error = 0;        // errno value of a failed read
};

void kelmk_text_from_memory(kelmk_text* text, std::string_view memory);
// The stream must be at the text's start; reopen gives a new one there, so
// that the text can be read again. The streams are closed by kelmk_text_close.
void kelmk_text_from_stream(kelmk_text* text, FILE* (*reopen)(void* source), void* source);
void kelmk_text_close(kelmk_text* text);
// The next line, without its LF; false at the end or on a failed read
// (text->error). line_offset: where the line starts.
bool kelmk_text_line(kelmk_text* text, std::string_view* line, uint64_t* line_offset);
// Goes to offset, a line's start found by an earlier reading; false on a
// failed read (text->error) or a text that no longer reaches it.
bool kelmk_text_seek(kelmk_text* text, uint64_t offset);

// Lines of the text that hold a byte list: [begin, end). after_keyword: the
// list starts behind the line's first token (an append line), else it
// fills the lines (a segment's content lines).
struct kelmk_span {
  uint64_t begin = 0;
  uint64_t end = 0;
  bool after_keyword = false;
  int line = 0;        // of the first line
  uint64_t bytes = 0;  // the list's byte count, from the first reading
};

struct kelmk_segment {
  int line = 0;
  uint16_t type = 0;
  uint16_t number = 0;
  uint16_t reserved = 0;
  std::optional<uint32_t> length;  // none: the number of content bytes
  kelmk_span contents;
};

// A header record as the first reading hands it to the builder.
struct kelmk_record {
  std::string_view keyword;  // as written: "export", "raw", ...
  uint8_t type = 0;
  bool raw = false;                  // content given byte for byte
  bool prefix = true;                // false: header_bytes, no type and length
  int record_length = -1;            // -1: the value that belongs there
  header_record fields{};            // the numeric fields by name
  std::string_view text;             // symbol or string, without its NUL
  std::span<const uint8_t> content;  // raw and header_bytes only
};

// 0, or the builder's code when the record cannot be added.
int kelmk_add_record(header_builder* h, const kelmk_record& r);

struct kelmk_header_free {
  void operator()(header_builder* h) const { header_free(h); }
};

struct kelmk_description {
  uint32_t at = 0;  // zero bytes before the object
  std::optional<std::vector<uint8_t>> magic;
  std::optional<uint32_t> object_length;
  std::optional<uint32_t> header_length;
  std::unique_ptr<header_builder, kelmk_header_free> header;  // the header records, built
  std::vector<kelmk_segment> segments;
  std::optional<std::vector<uint8_t>> terminator;
  std::vector<kelmk_span> appends;
  std::optional<uint64_t> truncate;
  int truncate_line = 0;
  uint64_t file_size = 0;  // the file kelmk makes, truncate applied
};

// Largest object kelmk makes; a description asking for more is refused
// rather than exhausting memory or disk.
inline constexpr uint64_t KELMK_MAX_BYTES = uint64_t{1} << 30;

// Where the object goes: a file through the output layer, a stream, or
// memory. Writes are gathered into blocks; zeros become holes where the file
// allows; nothing past `end` is written.
struct kelmk_writer {
  platform_output* file = nullptr;
  FILE* stream = nullptr;
  std::vector<uint8_t>* memory = nullptr;
  uint64_t position = 0;  // bytes of the file handed over so far
  uint64_t end = 0;       // the file's size
  std::vector<uint8_t> buffer;
  int error = 0;  // errno value of a failed write
};

bool kelmk_write_bytes(kelmk_writer* w, const uint8_t* bytes, size_t size);
bool kelmk_write_run(kelmk_writer* w, uint64_t count, uint8_t value);
bool kelmk_writer_flush(kelmk_writer* w);

bool kelmk_parse(kelmk_text* text, kelmk_description* d, kelmk_failure* failure);
// The byte list of a span, read again, into the writer; false on a failed
// read or write, or where the text no longer says what it said (the
// description changed between the readings).
bool kelmk_write_span(kelmk_text* text, const kelmk_span& span, kelmk_writer* w, kelmk_failure* failure);
bool kelmk_write(kelmk_text* text, const kelmk_description& d, kelmk_writer* w, kelmk_failure* failure);
bool kelmk_make(std::string_view text, std::vector<uint8_t>* object, kelmk_failure* failure);
int kelmk_run(int argc, char** argv);
