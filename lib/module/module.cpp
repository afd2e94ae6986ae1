// Loading a KELMO object whole into memory, and relocating it in place.
#include "module/module.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/byte_order.h"

namespace {

// Segment numbers used by relocation and export records.
constexpr int SEGMENT_CODE = 0;
constexpr int SEGMENT_DATA = 1;
constexpr int SEGMENT_BSS = 2;

// The two high bits of patch_segment are flags that relocation ignores.
constexpr uint8_t PATCH_SEGMENT_MASK = 0x3F;

char* copy_text(const char* text) {
  size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(size));
  if (copy != nullptr) memcpy(copy, text, size);
  return copy;
}

// A buffer of `length` bytes that is never null, so an empty segment or
// header is still a loaded one (the reader takes a null header buffer to mean
// "not loaded").
uint8_t* allocate_buffer(int32_t length) {
  size_t size = length > 0 ? static_cast<size_t>(length) : 1;
  return static_cast<uint8_t*>(malloc(size));
}

uint32_t low_address_bits(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Frees what a module holds except the names in its symbol table.
void release_module(loaded_module* m, char* name_copy) {
  free(m->code);
  free(m->data);
  free(m->bss);
  free(m->file.header_buffer);
  symtab_free(m->symbols);
  free(name_copy);
  free(m);
}

loaded_module* fail_load(loaded_module* m, char* name_copy, bool stream_open, int code) {
  if (stream_open) obj_close(&m->file);
  obj_errno = code;
  release_module(m, name_copy);
  return nullptr;
}

// Whether `length` bytes from absolute position `offset` lie within a file of
// `file_size` bytes. A length the file cannot hold must never size a buffer.
bool area_within_file(int32_t offset, int32_t length, int64_t file_size) {
  return offset >= 0 && length >= 0 && int64_t{offset} + length <= file_size;
}

// The stream's size, leaving the position where the next load puts it anyway
// (loads position absolutely). -1 when the stream cannot tell.
int64_t stream_size(FILE* stream) {
  if (fseek(stream, 0, SEEK_END) != 0) return -1;
  long size = ftell(stream);
  return size < 0 ? -1 : int64_t{size};
}

// An area past the end is a file cut short: no system error belongs to it.
int check_areas_within_file(const object_file* f) {
  int64_t size = stream_size(f->stream);
  if (size < 0) return OBJ_OTHER_ERROR;
  bool within = area_within_file(f->header_offset, f->header_length, size);
  for (int i = 0; i < 2; ++i) within = within && area_within_file(f->segments[i].offset, f->segments[i].length, size);
  if (within) return 0;
  errno = 0;
  return OBJ_READ_FAILED;
}

// Sum of the bss records, wrapping at 32 bits. Stops at the first record the
// decoder refuses; the load does not fail for it.
uint32_t bss_total(object_file* f) {
  uint32_t total = 0;
  while (const header_record* r = obj_next_record(f)) {
    if (r->type == OBJ_REC_BSS) total += static_cast<uint32_t>(r->bss_size);
  }
  return total;
}

// --- relocation ------------------------------------------------------------

enum walk_step { STEP_GO_ON, STEP_STOP };

bool base_of_target(const loaded_module* m, uint16_t segment, uint32_t* base) {
  switch (segment) {
    case SEGMENT_CODE: *base = m->code_base; return true;
    case SEGMENT_DATA: *base = m->data_base; return true;
    case SEGMENT_BSS: *base = m->bss_base; return true;
    default: return false;
  }
}

bool applied_width(uint8_t width) { return width == 1 || width == 2 || width == 4; }

// Adds the base into the place; the sum is kept to the place's width, so the
// carry out of it is dropped.
void add_into_place(uint8_t* place, int width, uint32_t base) { le_store(place, le_load(place, width) + base, width); }

bool append_patch(module_patch_list* list, const module_patch& patch) {
  if (list->count == list->capacity) {
    size_t capacity = list->capacity == 0 ? 256 : list->capacity * 2;
    auto* items = static_cast<module_patch*>(realloc(list->items, capacity * sizeof(module_patch)));
    if (items == nullptr) return false;
    list->items = items;
    list->capacity = capacity;
  }
  list->items[list->count++] = patch;
  return true;
}

// patches: null to add into the module's buffers, else the code's and the
// data's lists that collect the places instead.
walk_step apply_relocation(loaded_module* m, const header_record* r, module_patch_list* patches) {
  uint32_t base = 0;
  if (!base_of_target(m, r->target_segment, &base)) return STEP_STOP;

  int segment = r->patch_segment & PATCH_SEGMENT_MASK;
  uint8_t* buffer = nullptr;
  if (segment == SEGMENT_CODE)
    buffer = m->code;
  else if (segment == SEGMENT_DATA)
    buffer = m->data;
  else
    return STEP_GO_ON;
  if (!applied_width(r->patch_width)) return STEP_GO_ON;

  int64_t segment_length = m->file.segments[segment].length;
  int64_t offset = r->patch_offset;
  if (offset < 0 || offset + r->patch_width > segment_length) {
    fprintf(stderr, "%s: relocation outside segment %d at offset %ld\n", m->file.name, segment,
            static_cast<long>(offset));
    return STEP_STOP;
  }
  if (patches == nullptr) {
    add_into_place(buffer + offset, r->patch_width, base);
    return STEP_GO_ON;
  }
  if (!append_patch(&patches[segment], {static_cast<uint32_t>(offset), base, r->patch_width})) {
    obj_errno = OBJ_OUT_OF_MEMORY;
    return STEP_STOP;
  }
  return STEP_GO_ON;
}

walk_step enter_export(loaded_module* m, const header_record* r) {
  uint32_t base = r->symbol_segment == SEGMENT_CODE   ? m->code_base
                  : r->symbol_segment == SEGMENT_DATA ? m->data_base
                                                      : m->bss_base;
  // The decoder overwrites its record on the next call; the table keeps
  // only the pointer, so the name needs a copy of its own.
  char* name = copy_text(r->symbol);
  if (name == nullptr) {
    // Set so that the caller can report the stop; a stop without a code
    // would end the run with no word of why.
    obj_errno = OBJ_OUT_OF_MEMORY;
    return STEP_STOP;
  }
  symtab_entry entry = {name, r->symbol_segment, static_cast<uint32_t>(r->symbol_offset) + base, 0};
  symtab_insert(m->symbols, &entry);
  return STEP_GO_ON;
}

walk_step apply_record(loaded_module* m, const header_record* r, module_patch_list* patches) {
  switch (r->type) {
    case OBJ_REC_RELOCATION: return apply_relocation(m, r, patches);
    case OBJ_REC_EXPORT: return enter_export(m, r);
    case OBJ_REC_SEGMENT_RELOCATION:
      fprintf(stderr, "%s: segment relocation not supported by this loader\n", m->file.name);
      return STEP_STOP;
    default: return STEP_GO_ON;
  }
}

}  // namespace

namespace {

// Opens the object by name, or on the stream the caller opened (closed
// here whatever happens).
int open_object(object_file* f, FILE* stream, const char* name) {
  return stream != nullptr ? obj_open_stream(f, stream, nullptr, name) : obj_open(f, name);
}

loaded_module* load(FILE* stream, const char* name, bool contents) {
  loaded_module* m = static_cast<loaded_module*>(calloc(1, sizeof(loaded_module)));
  if (m == nullptr) {
    if (stream != nullptr) fclose(stream);
    obj_errno = OBJ_OUT_OF_MEMORY;
    return nullptr;
  }
  m->symbols = symtab_new();
  // obj_close gives up the reader's copy of the name, but messages of the
  // relocation still need it.
  char* name_copy = copy_text(name);
  if (name_copy == nullptr) {
    if (stream != nullptr) fclose(stream);
    return fail_load(m, nullptr, false, OBJ_OUT_OF_MEMORY);
  }

  // A failed open has closed its stream and leaves nothing to release.
  if (open_object(&m->file, stream, name) != 0) return fail_load(m, name_copy, false, obj_errno);
  object_file* f = &m->file;
  if (f->segment_count < 2) return fail_load(m, name_copy, true, OBJ_NO_SEGMENT);
  int code = check_areas_within_file(f);
  if (code != 0) return fail_load(m, name_copy, true, code);

  uint8_t* header = allocate_buffer(f->header_length);
  if (contents) {
    m->code = allocate_buffer(f->segments[0].length);
    m->data = allocate_buffer(f->segments[1].length);
  }
  if (header == nullptr || (contents && (m->code == nullptr || m->data == nullptr))) {
    free(header);
    return fail_load(m, name_copy, true, OBJ_OUT_OF_MEMORY);
  }
  if (obj_load_segment(f, -1, header) != 0 ||
      (contents && (obj_load_segment(f, 0, m->code) != 0 || obj_load_segment(f, 1, m->data) != 0)))
    return fail_load(m, name_copy, true, obj_errno);
  obj_close(f);
  f->name = name_copy;

  uint32_t bss_size = bss_total(f);
  if (bss_size != 0) {
    m->bss = static_cast<uint8_t*>(calloc(bss_size, 1));
    if (m->bss == nullptr) return fail_load(m, f->name, false, OBJ_OUT_OF_MEMORY);
  }
  obj_rewind_header(f);

  m->code_base = low_address_bits(m->code);
  m->data_base = low_address_bits(m->data);
  m->bss_base = low_address_bits(m->bss);
  return m;
}

}  // namespace

loaded_module* module_load(const char* name) { return load(nullptr, name, true); }

loaded_module* module_load_header(const char* name) { return load(nullptr, name, false); }

loaded_module* module_load_header_from(FILE* stream, const char* name) { return load(stream, name, false); }

namespace {

int relocate(loaded_module* m, module_patch_list* patches) {
  object_file* f = &m->file;
  m->bad_target_offset = -1;
  m->bad_target_segment = -1;
  obj_rewind_header(f);
  for (;;) {
    // The decoder gives no record both at the end of the header and at a
    // record it cannot decode; only the position before the call tells the
    // two apart.
    int32_t record_offset = f->header_position;
    bool records_left = record_offset < f->header_length;
    const header_record* r = obj_next_record(f);
    if (r == nullptr) return records_left ? 1 : 0;
    if (apply_record(m, r, patches) == STEP_STOP) {
      uint32_t ignored = 0;
      if (r->type == OBJ_REC_RELOCATION && !base_of_target(m, r->target_segment, &ignored)) {
        m->bad_target_offset = record_offset;
        m->bad_target_segment = r->target_segment;
      }
      return 1;
    }
  }
}

}  // namespace

int module_relocate(loaded_module* m) { return relocate(m, nullptr); }

int module_relocate_deferred(loaded_module* m, module_patch_list patches[2]) { return relocate(m, patches); }

void module_apply_patch(uint8_t* place, const module_patch& patch) { add_into_place(place, patch.width, patch.base); }

void module_patch_list_free(module_patch_list* list) {
  free(list->items);
  *list = module_patch_list{};
}

void module_free(loaded_module* m) {
  if (m == nullptr) return;
  for (symtab_node* node : m->symbols->buckets) {
    for (; node != nullptr; node = node->next) free(const_cast<char*>(node->entry.name));
  }
  release_module(m, m->file.name);
}
