// A decoded header record as text for test expectations, field by field as
// the table of record kinds lists them:
//   relocation len=8 patch_segment=0 patch_offset=16 patch_width=4 target_segment=1
// Numbers as obj_field_value gives them (32-bit fields signed), texts in single quotes. A type
// without a kind prints as "type N len=L".
#pragma once

#include <sstream>
#include <string>

#include "objfile/record_kinds.h"

inline std::string record_text(const header_record& r) {
  std::ostringstream out;
  const obj_record_kind* kind = obj_record_kind_of(r.type);
  if (!kind) {
    out << "type " << int(r.type) << " len=" << int(r.record_length);
    return out.str();
  }
  out << kind->name << " len=" << int(r.record_length);
  for (const obj_field& f : obj_record_fields(kind)) {
    out << ' ' << f.name << '=';
    if (f.width == 0)
      out << '\'' << obj_field_text(&r, f) << '\'';
    else
      out << obj_field_value(&r, f);
  }
  return out.str();
}
