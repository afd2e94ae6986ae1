/*
 * Keeps the constant table of record layouts and the lookups, size sums and encoder that walk it.
 * A caller first turns a type or a name into a row, then passes that row to the other functions. A
 * null row has to be stopped in between, since they dereference it unchecked. Sizing and encoding
 * both follow the row's fields, so a changed row alters the two together.
 */
#include "objfile/record_kinds.h"

#include <cstring>

#include "support/byte_order.h"

namespace {

// A field's width and text limit come from header_record itself, so that the
// table cannot disagree with the structure the records are decoded into.
#define OBJ_NUMBER(member) \
  obj_field { #member, sizeof(header_record::member), 0, offsetof(header_record, member) }
#define OBJ_TEXT(member) \
  obj_field { #member, 0, sizeof(header_record::member) - 1, offsetof(header_record, member) }

// Lookups scan from the top and the first match wins, so types and names must stay unique, while
// the order of rows is free. With `built` false, header_add_record appends just the two prefix
// bytes and returns OBJ_BAD_RECORD_TYPE.
const obj_record_kind kinds[] = {
    {OBJ_REC_RELOCATION,
     "relocation",
     4,
     {OBJ_NUMBER(patch_segment), OBJ_NUMBER(patch_offset), OBJ_NUMBER(patch_width), OBJ_NUMBER(target_segment)},
     8,
     true},
    {OBJ_REC_NUMBERED_SYMBOL,
     "numbered_symbol",
     3,
     {OBJ_NUMBER(attributes), OBJ_NUMBER(number), OBJ_TEXT(symbol)},
     0,
     true},
    {OBJ_REC_EXPORT,
     "export",
     4,
     {OBJ_NUMBER(attributes), OBJ_NUMBER(symbol_segment), OBJ_NUMBER(symbol_offset), OBJ_TEXT(symbol)},
     0,
     true},
    {OBJ_REC_LONG_NAME, "long_name", 1, {OBJ_TEXT(string)}, 0, true},
    {OBJ_REC_BSS, "bss", 1, {OBJ_NUMBER(bss_size)}, 4, true},
    {OBJ_REC_SEGMENT_RELOCATION,
     "segment_relocation",
     4,
     {OBJ_NUMBER(patch_segment), OBJ_NUMBER(patch_offset), OBJ_NUMBER(patch_width), OBJ_NUMBER(target_segment)},
     8,
     true},
    {OBJ_REC_NUMBERED_SYMBOL_ALT,
     "numbered_symbol_alt",
     3,
     {OBJ_NUMBER(attributes), OBJ_NUMBER(number), OBJ_TEXT(symbol)},
     0,
     true},
    {OBJ_REC_LONG_NAME_ALT, "long_name_alt", 1, {OBJ_TEXT(string)}, 0, true},
    {OBJ_REC_VALUED_SYMBOL,
     "valued_symbol",
     4,
     {OBJ_NUMBER(number), OBJ_NUMBER(value), OBJ_NUMBER(second_number), OBJ_TEXT(symbol)},
     0,
     false},
};

#undef OBJ_NUMBER
#undef OBJ_TEXT

}  // namespace

const obj_record_kind* obj_record_kind_of(uint8_t type) {
  for (const obj_record_kind& kind : kinds)
    if (kind.type == type) return &kind;
  return nullptr;
}

const obj_record_kind* obj_record_kind_named(std::string_view name) {
  for (const obj_record_kind& kind : kinds)
    if (name == kind.name) return &kind;
  return nullptr;
}

// Unused slots of a row are zero-filled and so have width 0 like a text; field_count is what keeps
// them out of this search.
const obj_field* obj_record_text_field(const obj_record_kind* kind) {
  for (const obj_field& f : obj_record_fields(kind))
    if (f.width == 0) return &f;
  return nullptr;
}

// A long_name with text_size 3 gives 3 + 1 = 4, and obj_record_size then 6.
int obj_record_content_size(const obj_record_kind* kind, size_t text_size) {
  size_t size = 0;
  for (const obj_field& f : obj_record_fields(kind)) size += f.width != 0 ? f.width : text_size + 1;
  return static_cast<int>(size);
}

const char* obj_field_text(const header_record* r, const obj_field& f) {
  return reinterpret_cast<const char*>(r) + f.offset;
}

char* obj_field_text(header_record* r, const obj_field& f) { return reinterpret_cast<char*>(r) + f.offset; }

// The view points into *r, so it changes when the record is overwritten.
std::string_view obj_record_text(const header_record* r, const obj_record_kind* kind) {
  const obj_field* f = obj_record_text_field(kind);
  if (!f) return {};
  const char* text = obj_field_text(r, *f);
  return {text, strnlen(text, size_t{f->limit} + 1)};
}

size_t obj_record_size(const obj_record_kind* kind, size_t text_size) {
  return 2 + static_cast<size_t>(obj_record_content_size(kind, text_size));
}

// The caller provides the room at `out`; record_length is not compared with the text.
size_t obj_record_encode(const header_record* r, const obj_record_kind* kind, std::string_view text, uint8_t* out) {
  uint8_t* at = out;
  *at++ = r->type;
  *at++ = r->record_length;
  for (const obj_field& f : obj_record_fields(kind)) {
    if (f.width != 0) {
      support_le_store(at, obj_field_get(r, f), f.width);
      at += f.width;
      continue;
    }
    // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at += text.size();
    *at++ = 0;
  }
  return static_cast<size_t>(at - out);
}
