// kelmk: turns a readable text description of a KELMO v2 object into the
// object's bytes, so that test fixtures and examples are text, not blobs.
// The text format is documented in docs/kelmk.md.
//
// Two steps, and what the first hands the second is one kelmk_description:
//
//   kelmk_text text;  kelmk_text_from_stream(&text, stream);  // or _from_memory
//   kelmk_description d;  kelmk_failure f;
//   kelmk_read(&text, &d, &f);   // the checking reading, the only one: the
//                                // text is read once, in order, and
//                                // everything is checked; the header records
//                                // go into the library's header builder,
//                                // the bytes of segment contents and append
//                                // lines into d's two private stores
//   kelmk_writer w;  ... w.file / w.stream / w.memory ...
//   kelmk_write(&d, &w, &f);     // the writing: file header and records,
//                                // each segment with its contents from the
//                                // store, terminator, appended bytes, cut
//                                // at truncate; it reads no text
//   kelmk_make(text, &bytes, &f) does both in memory; kelmk_run(argc, argv)
//   does both between two files.
//
// Since the text is read once and nothing the writing needs comes from it
// again, the object is the object of the one text that was read, whatever
// happens to the file meanwhile. The text is never held whole: a line costs
// no more than the line, the bytes go to a scratch file when they are many,
// and a run of zeros costs nothing.
//
// Failures come back as a kelmk_failure (the description's line, 0 when no
// line is to blame, and a lower-case message); nothing is printed below
// kelmk_run, and no exception leaves kelmk_read or kelmk_write (an
// allocation that fails is "out of memory"). Malformed objects are the point
// of several knobs and are made as asked; what is refused is a description
// that is ambiguous or easy to misread (a value too wide for its field, a
// segment without a type, a header record among the segments).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objfile/format.h"
#include "objfile/writer.h"
#include "system/byte_store.h"
#include "system/platform.h"

struct kelmk_failure {
  uint64_t line = 0;
  std::string what;
  std::string file;  // the file to name when it is not the description
};

// The lines of a description, from memory or from a stream read in order,
// once, in blocks (a block holds a whole line at least).
struct kelmk_text {
  std::string_view memory;              // the whole text, when there is no stream
  FILE* stream = nullptr;               // the caller's; never closed here
  size_t block_size = size_t{1} << 20;  // bytes read at a time
  std::string block;                    // bytes read and not yet taken
  size_t taken = 0;                     // of block
  size_t filled = 0;                    // of block
  bool stream_ended = false;
  uint64_t offset = 0;  // where the next line starts in the text
  int error = 0;        // errno value of a failed read
};

void kelmk_text_from_memory(kelmk_text* text, std::string_view memory);
void kelmk_text_from_stream(kelmk_text* text, FILE* stream);
// The next line, without its LF; false at the end or on a failed read
// (text->error).
bool kelmk_text_line(kelmk_text* text, std::string_view* line);
// The first `size` bytes from the next line's start, fewer only where the
// text ends first; they may run past the line's LF. Nothing is taken, and a
// line far longer than `size` is not read whole for it. False at the end
// or on a failed read (text->error).
bool kelmk_text_peek(kelmk_text* text, size_t size, std::string_view* start);

struct kelmk_segment {
  uint64_t line = 0;
  uint16_t type = 0;
  uint16_t number = 0;
  uint16_t reserved = 0;
  std::optional<uint32_t> length;  // none: the number of content bytes
  uint64_t bytes = 0;              // content bytes, the next ones of `contents`
};

// A header record as the checking reading hands it to the builder.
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

// Everything the writing needs, made by the checking reading. The stores
// keep bytes where no other process can change them, so that what the
// writing takes out is what the reading checked; a `zeros N` is one run
// there, and stays a hole in the object.
struct kelmk_description {
  uint32_t at = 0;  // zero bytes before the object
  std::optional<std::vector<uint8_t>> magic;
  std::optional<uint32_t> object_length;
  std::optional<uint32_t> header_length;
  std::unique_ptr<header_builder, kelmk_header_free> header;  // the header records, built
  std::vector<kelmk_segment> segments;
  byte_store contents;  // every segment's contents, segment after segment
  std::optional<std::vector<uint8_t>> terminator;
  byte_store appended;  // the bytes of every append line, in order
  std::optional<uint64_t> truncate;
  uint64_t truncate_line = 0;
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

bool kelmk_read(kelmk_text* text, kelmk_description* d, kelmk_failure* failure);
// False on a failed write (w->error) or a failure of the stores.
bool kelmk_write(kelmk_description* d, kelmk_writer* w, kelmk_failure* failure);
bool kelmk_make(std::string_view text, std::vector<uint8_t>* object, kelmk_failure* failure);
int kelmk_run(int argc, char** argv);
