// KELMO v2 object file layout: constants and the decoded header record.
//
// An object is a 14-byte file header ("KELMO2", int32 object_length, int32
// header_length), header_length bytes of header records, then segments (a
// 10-byte segment header: uint16 type, uint16 number, uint16 reserved, int32
// length; then length content bytes), closed by a 10-byte segment header of
// type 0. Every multi-byte field is little-endian.
//
// object_length = 4 + header_length + sum(10 + length) + 10, so the object
// ends at its start + 10 + object_length.
//
// A header record is: uint8 type, uint8 record_length, then its fields;
// objfile/record_kinds.h lists the fields of each type.
#pragma once

#include <cstdint>

// The one magic text shared by the reader and the header writer.
extern const char obj_magic[7];  // "KELMO2"
inline constexpr char OBJ_OLD_MAGIC[] = "KELMO1";

inline constexpr int OBJ_FILE_HEADER_SIZE = 14;
// Where the file header's two length fields stand, behind the magic.
inline constexpr int OBJ_OBJECT_LENGTH_AT = 6;
inline constexpr int OBJ_HEADER_LENGTH_AT = 10;
inline constexpr int OBJ_SEGMENT_HEADER_SIZE = 10;
inline constexpr int OBJ_MAX_SEGMENTS = 64;
inline constexpr int OBJ_SYMBOL_LIMIT = 64;  // bytes taken from the file, NUL included
inline constexpr int OBJ_STRING_LIMIT = 128;

// object_length by the size rule, modulo 2^32 as the field holds it, for a
// header area of header_length bytes and segments whose contents add up to
// segment_bytes.
inline uint32_t obj_object_length(uint32_t header_length, uint64_t segment_bytes, uint32_t segment_count) {
  return static_cast<uint32_t>(uint64_t{4} + header_length + segment_bytes +
                               uint64_t{OBJ_SEGMENT_HEADER_SIZE} * (uint64_t{segment_count} + 1));
}

// Header record types.
enum : uint8_t {
  OBJ_REC_RAW = 0,  // writer only; the reader refuses it
  OBJ_REC_RELOCATION = 1,
  OBJ_REC_NUMBERED_SYMBOL = 2,
  OBJ_REC_EXPORT = 3,
  OBJ_REC_LONG_NAME = 4,
  OBJ_REC_BSS = 5,
  OBJ_REC_SEGMENT_RELOCATION = 6,
  OBJ_REC_NUMBERED_SYMBOL_ALT = 7,
  OBJ_REC_LONG_NAME_ALT = 8,
  OBJ_REC_VALUED_SYMBOL = 10,  // reader only; the writer refuses it
};

// Segment types (only the named ones; see obj_segment_type_name for ranges).
enum : uint16_t {
  OBJ_SEG_NULL = 0,
  OBJ_SEG_TEXT = 1,
  OBJ_SEG_DATA = 2,
  OBJ_SEG_OBJECT_COMMENT = 3,
  OBJ_SEG_LINKED_COMMENT = 4,
  OBJ_SEG_LOADER_COMMENT = 5,
  OBJ_SEG_SYMBOLIC_DEBUG = 6,
  OBJ_SEG_LINE_NUMBER_DEBUG = 7,
  OBJ_SEG_INVALID = 65535,
};

// One decoded header record. The reader fills its single shared instance; a
// writer's caller fills its own. Only the fields of `type` are meaningful.
struct header_record {
  uint8_t type;
  uint8_t record_length;
  // relocation, segment_relocation
  uint8_t patch_segment;
  int32_t patch_offset;
  uint8_t patch_width;
  uint16_t target_segment;
  // numbered_symbol(_alt), export, valued_symbol
  uint8_t attributes;
  uint16_t number;
  uint8_t symbol_segment;
  int32_t symbol_offset;
  int32_t value;
  uint16_t second_number;
  char symbol[OBJ_SYMBOL_LIMIT + 1];
  // long_name(_alt)
  char string[OBJ_STRING_LIMIT + 1];
  // bss
  int32_t bss_size;
  // raw (writer input only)
  uint8_t content[255];
};
