// kelmk: turns a readable text description of a KELMO v2 object into the
// object's bytes, so that test fixtures and examples are text, not blobs.
// The text format is documented in docs/kelmk.md.
//
// Call order:
//   kelmk_description d;  kelmk_failure f;
//   kelmk_parse(text, &d, &f);        // whole description; nothing written yet
//   kelmk_build(d, &bytes, &f);       // file header and records through the
//                                     // library's header builder, then the
//                                     // segments, terminator and overrides
//   kelmk_run(argc, argv) does both and writes the file.
//
// Failures come back as a kelmk_failure (the description's line, 0 when no
// line is to blame, and a lower-case message); nothing is printed below
// kelmk_run. Malformed objects are the point of several knobs and are made
// as asked; what is refused is a description that is ambiguous or easy to
// misread (a value too wide for its field, a segment without a type, a
// header record among the segments).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "objfile/format.h"

struct kelmk_failure {
  int line = 0;
  std::string what;
};

struct kelmk_record {
  int line = 0;
  std::string keyword;  // as written: "export", "raw", ...
  uint8_t type = 0;
  bool raw = false;                  // content given byte for byte
  bool prefix = true;                // false: header_bytes, no type and length
  std::optional<int> record_length;  // none: the value that belongs there
  header_record fields{};            // the numeric fields by name
  std::string text;                  // symbol or string, without its NUL
  std::vector<uint8_t> content;      // raw and header_bytes only
};

struct kelmk_segment {
  int line = 0;
  uint16_t type = 0;
  uint16_t number = 0;
  uint16_t reserved = 0;
  std::optional<uint32_t> length;  // none: the number of content bytes
  std::vector<uint8_t> contents;
};

struct kelmk_description {
  uint32_t at = 0;  // zero bytes before the object
  std::optional<std::vector<uint8_t>> magic;
  std::optional<uint32_t> object_length;
  std::optional<uint32_t> header_length;
  std::vector<kelmk_record> records;
  std::vector<kelmk_segment> segments;
  std::optional<std::vector<uint8_t>> terminator;
  std::vector<uint8_t> append;
  std::optional<uint64_t> truncate;
  int truncate_line = 0;
};

// Largest object kelmk makes; a description asking for more is refused
// rather than exhausting memory.
inline constexpr uint64_t KELMK_MAX_BYTES = uint64_t{1} << 30;

bool kelmk_parse(std::string_view text, kelmk_description* d, kelmk_failure* failure);
bool kelmk_build(const kelmk_description& d, std::vector<uint8_t>* object, kelmk_failure* failure);
int kelmk_run(int argc, char** argv);
