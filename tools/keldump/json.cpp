// The object as one JSON document (--json), for scripts: the same reading
// as the text dump (file header and segment table from the open, records
// from the decoder, contents as the segment table places them), with each
// value under the name kelmk gives it. docs/keldump.1 lists the keys.
//
// A script must never get half a document: the document is kept in a
// private store (memory while it is small, else an unnamed scratch file)
// and copied to the output only once the object is read and decoded whole,
// and placed where that is asked for. The object is read in blocks, as for
// the text, so neither memory nor the document's way there grows with the
// file; a run of zeros (or of 0xFF, any byte whose two hex digits are
// alike) is one digit repeated, which the store keeps as a run.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/convert.h"
#include "common/placement.h"
#include "keldump/dump.h"
#include "keldump/json.h"
#include "keldump/placement.h"
#include "keldump/record_walk.h"
#include "module/symtab.h"
#include "system/byte_store.h"

namespace {

using byte_span = std::span<const uint8_t>;

constexpr char hex_digits[] = "0123456789abcdef";
// Text gathered before it goes to the store.
constexpr size_t GATHER = size_t{64} << 10;
// From this many equal bytes with alike digits on, the digits are stored as
// a run; shorter runs cost less as text.
constexpr size_t DIGIT_RUN_AT_LEAST = 32;

struct json_doc {
  const char* name;  // the object's, for messages
  byte_store store;
  std::string text = {};  // gathered, not yet stored
};

// What the reader could not read or decode: its message; false.
bool reader_failed(const json_doc& j) {
  obj_perror("keldump", j.name);
  return false;
}

bool store_failed(const json_doc& j) { return keldump_store_failed(j.store); }

bool flush_text(json_doc& j) {
  bool ok = byte_store_bytes(&j.store, reinterpret_cast<const uint8_t*>(j.text.data()), j.text.size());
  j.text.clear();
  return ok || store_failed(j);
}

bool put(json_doc& j, std::string_view text) {
  j.text += text;
  return j.text.size() < GATHER || flush_text(j);
}

bool put_digit_run(json_doc& j, uint64_t count, char digit) {
  return flush_text(j) && (byte_store_run(&j.store, count, static_cast<uint8_t>(digit)) || store_failed(j));
}

// A JSON string of bytes: each byte the code point of its value, so that no
// byte is lost (0x80 to 0xFF as U+0080 to U+00FF, in UTF-8), and control
// characters escaped.
std::string json_string(std::string_view bytes) {
  std::string s = "\"";
  for (char c : bytes) {
    auto byte = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '\r') {
      s += "\\r";
    } else if (c == '\t') {
      s += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      s += "\\u00";
      s += hex_digits[byte >> 4];
      s += hex_digits[byte & 0xF];
    } else if (byte >= 0x80) {
      s += static_cast<char>(0xC0 | (byte >> 6));
      s += static_cast<char>(0x80 | (byte & 0x3F));
    } else {
      s += c;
    }
  }
  return s + "\"";
}

std::string hex_text(byte_span bytes) {
  std::string s;
  for (uint8_t byte : bytes) {
    s += hex_digits[byte >> 4];
    s += hex_digits[byte & 0xF];
  }
  return s;
}

// A JSON object, its members added one after the other.
struct json_object {
  std::string text = "{";
};

void add(json_object& o, const char* key, std::string_view json_value) {
  if (o.text.size() > 1) o.text += ", ";
  o.text += '"';
  o.text += key;
  o.text += "\": ";
  o.text += json_value;
}

void add(json_object& o, const char* key, int64_t value) { add(o, key, std::to_string(value)); }

std::string finished(json_object& o) { return std::move(o.text) + "}"; }

// What stands before an element of an array and closes the array, one
// element to a line.
const char* element_lead(size_t index) { return index == 0 ? "\n    " : ",\n    "; }
const char* array_end(size_t count) { return count == 0 ? "]" : "\n  ]"; }

// The bytes as hex digits, a long run of alike digits stored as a run.
bool put_hex(json_doc& j, byte_span bytes) {
  for (size_t at = 0; at < bytes.size();) {
    uint8_t byte = bytes[at];
    auto run =
        static_cast<size_t>(std::find_if(bytes.begin() + at, bytes.end(), [byte](uint8_t b) { return b != byte; }) -
                            bytes.begin()) -
        at;
    at += run;
    bool ok = (byte >> 4) == (byte & 0xF) && run >= DIGIT_RUN_AT_LEAST
                  ? put_digit_run(j, uint64_t{run} * 2, hex_digits[byte & 0xF])
                  : put(j, hex_text(bytes.subspan(at - run, run)));
    if (!ok) return false;
  }
  return true;
}

// --- records ----------------------------------------------------------------

// Every field of the record under its kelmk name.
void add_fields(json_object& o, const header_record& r, const obj_record_kind* kind) {
  for (const obj_field& f : obj_record_fields(kind)) {
    if (f.width == 0)
      add(o, f.name, json_string(obj_field_text(&r, f)));
    else
      add(o, f.name, obj_field_value(&r, f));
  }
}

// One record under its kelmk keyword. A text cut at the reader's limit has
// no NUL in the file, so the record is the raw one that kelmk rebuilds it
// from, with what the reader made of it beside.
std::string record_object(const header_record& r, int64_t offset, byte_span taken) {
  const obj_record_kind* kind = obj_record_kind_of(r.type);
  bool typed = keldump_typed_line_rebuilds(r, taken);
  json_object o;
  add(o, "kind", json_string(typed ? kind->name : "raw"));
  add(o, "type", r.type);
  add(o, "offset", offset);
  add(o, "record_length", r.record_length);
  if (typed) {
    add_fields(o, r, kind);
    return finished(o);
  }
  add(o, "content", json_string(hex_text(taken.subspan(2))));
  json_object decoded;
  add(decoded, "kind", json_string(kind->name));
  add_fields(decoded, r, kind);
  add(o, "decoded", finished(decoded));
  return finished(o);
}

bool put_records(json_doc& j, const object_file& f, std::vector<uint8_t>& block) {
  keldump_record_walk w{{f.stream, block, static_cast<uint64_t>(f.header_length)}, f.header_offset, f.header_length};
  if (!keldump_walk_start(&w)) return reader_failed(j);
  if (!put(j, ",\n  \"records\": [")) return false;
  for (size_t count = 0;; ++count) {
    int64_t offset = int64_t{f.header_offset} + w.at;
    const header_record* r = nullptr;
    byte_span taken;
    switch (keldump_walk_next(&w, &r, &taken)) {
      case KELDUMP_WALK_RECORD: break;
      case KELDUMP_WALK_END: return put(j, array_end(count));
      case KELDUMP_WALK_UNDECODABLE:
      case KELDUMP_WALK_READ_FAILED: return reader_failed(j);
    }
    if (!put(j, element_lead(count)) || !put(j, record_object(*r, offset, taken))) return false;
  }
}

// --- file header and segments ---------------------------------------------------

std::string file_object(const object_file& f, const char* name) {
  json_object o;
  add(o, "name", json_string(name));
  add(o, "magic", json_string(obj_magic));
  add(o, "object_length", keldump_stored_object_length(f));
  add(o, "header_length", f.header_length);
  return finished(o);
}

// A segment's members, the contents behind them read in blocks.
bool put_segment(json_doc& j, const object_file& f, int index, std::vector<uint8_t>& block) {
  const segment_entry& s = f.segments[index];
  json_object o;
  add(o, "type", s.type);
  add(o, "number", s.number);
  add(o, "reserved", s.reserved);
  add(o, "offset", s.offset);
  add(o, "length", s.length);
  // The contents' string stays open: its digits follow, block by block.
  add(o, "contents", "\"");
  keldump_stretch contents{f.stream, block, static_cast<uint64_t>(s.length)};
  if (!put(j, element_lead(static_cast<size_t>(index))) || !put(j, o.text)) return false;
  if (!keldump_stretch_start(&contents, s.offset)) return reader_failed(j);
  for (;;) {
    if (!keldump_stretch_fill(&contents, 1)) return reader_failed(j);
    byte_span bytes = keldump_stretch_bytes(contents);
    if (bytes.empty()) return put(j, "\"}");
    if (!put_hex(j, bytes)) return false;
    contents.begin = contents.end;
  }
}

// The object from the open file: false after the message.
bool put_object(json_doc& j, const object_file& f) {
  std::vector<uint8_t> block;
  if (!put(j, "{\n  \"file\": ") || !put(j, file_object(f, j.name)) || !put_records(j, f, block) ||
      !put(j, ",\n  \"segments\": ["))
    return false;
  for (int i = 0; i < f.segment_count; ++i)
    if (!put_segment(j, f, i, block)) return false;
  return put(j, array_end(static_cast<size_t>(f.segment_count)));
}

// --- placement ------------------------------------------------------------------

std::string placement_object(const keldump_place_request& p, const placement& place) {
  json_object o;
  add(o, "origin", p.origin);
  add(o, "align", p.align);
  add(o, "code", place.code_base);
  add(o, "data", place.data_base);
  add(o, "bss", place.bss_base);
  add(o, "gap", place.gap_length);
  return finished(o);
}

// The exports as put_exports lists them, one element each.
struct export_list {
  json_doc& j;
  const loaded_module& m;
  size_t count = 0;
};

bool put_export(const symtab_entry& e, void* context) {
  auto& list = *static_cast<export_list*>(context);
  auto offset = static_cast<int32_t>(e.offset - module_target_base(list.m, e.segment));
  json_object o;
  add(o, "symbol", json_string(e.name));
  add(o, "segment", e.segment);
  add(o, "offset", offset);
  add(o, "address", e.offset);
  return put(list.j, element_lead(list.count++)) && put(list.j, finished(o));
}

// The symbol table after relocation, in its own order (the text dump's).
bool put_exports(json_doc& j, const loaded_module& m) {
  if (!put(j, ",\n  \"exports\": [")) return false;
  export_list list{j, m};
  return symtab_for_each(m.symbols, put_export, &list) && put(j, array_end(list.count));
}

bool put_placement(json_doc& j, conversion* c, const keldump_place_request& p) {
  std::string refusal = keldump_relocate(c, j.name, p.origin, p.align, nullptr);
  if (!refusal.empty()) {
    std::fprintf(stderr, "keldump: %s: kelbin refuses it: %s\n", j.name, refusal.c_str());
    return false;
  }
  return put(j, ",\n  \"placement\": ") && put(j, placement_object(p, c->place)) && put_exports(j, *c->module);
}

// The finished document onto out; false where the store cannot give it
// back. A failed write stops the copy: the caller's check of out names it.
bool copy_out(json_doc& j, FILE* out) {
  if (!flush_text(j)) return false;
  if (!byte_store_finish(&j.store)) return store_failed(j);
  std::string run_block;
  byte_store_stretch taken;
  for (uint64_t left = j.store.size; left > 0 && !std::ferror(out); left -= taken.count) {
    if (!byte_store_take(&j.store, std::min<uint64_t>(left, GATHER), &taken)) return store_failed(j);
    if (taken.is_run) {
      run_block.assign(static_cast<size_t>(taken.count), static_cast<char>(taken.value));
      std::fwrite(run_block.data(), 1, run_block.size(), out);
    } else {
      std::fwrite(taken.bytes, 1, static_cast<size_t>(taken.count), out);
    }
  }
  return true;
}

}  // namespace

int keldump_json(FILE* stream, const char* name, conversion* c, const keldump_place_request* place, FILE* out) {
  object_file f;
  if (!keldump_open(stream, name, &f)) return 1;
  json_doc j{name, {}};
  bool complete = put_object(j, f);
  obj_close(&f);
  // What follows the object is no part of the document; a pipe is still read
  // to its end, as for the text.
  if (complete && c != nullptr && c->input != nullptr && !keldump_read_to_end(c->input)) complete = reader_failed(j);
  if (!complete || (place && !put_placement(j, c, *place))) return 1;
  return put(j, "\n}\n") && copy_out(j, out) ? 0 : 1;
}
