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

// Frees what a module holds: every entry of its symbol table came from
// enter_export, which copied the name.
void release_module(loaded_module* m, char* name_copy) {
  free(m->code);
  free(m->data);
  free(m->bss);
  free(m->header);
  free(m->patches[0].items);
  free(m->patches[1].items);
  if (m->symbols != nullptr) {
    for (symtab_node* node : m->symbols->buckets) {
      for (; node != nullptr; node = node->next) free(const_cast<char*>(node->entry.name));
    }
  }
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

// --- relocation ------------------------------------------------------------

enum walk_step { STEP_GO_ON, STEP_STOP };

bool applied_width(uint8_t width) { return width == 1 || width == 2 || width == 4; }

bool append_patch(module_patch_list* list, const module_patch& patch) {
  if (list->count == list->capacity) {
    size_t capacity = list->capacity == 0 ? 256 : list->capacity * 2;
    auto* items = static_cast<module_patch*>(realloc(list->items, capacity * sizeof(module_patch)));
    if (items == nullptr) return false;
    list->items = items;
    list->capacity = capacity;
  }
  if (list->count > 0) {
    const module_patch& before = list->items[list->count - 1];
    if (patch.offset < uint64_t{before.offset} + before.width) list->out_of_order = true;
  }
  list->items[list->count++] = patch;
  return true;
}

walk_step stop_with(module_stop* stop, const module_stop& why) {
  *stop = why;
  return STEP_STOP;
}

// patches: null to add the bases into the module's buffers now, else the
// code's and the data's lists that collect the places with their targets.
walk_step apply_relocation(loaded_module* m, const header_record* r, int32_t record_offset, module_patch_list* patches,
                           module_stop* stop) {
  if (r->target_segment > SEGMENT_BSS)
    return stop_with(stop, {MODULE_STOP_TARGET, record_offset, r->target_segment, 0, 0});

  int segment = r->patch_segment & PATCH_SEGMENT_MASK;
  if (segment != SEGMENT_CODE && segment != SEGMENT_DATA) return STEP_GO_ON;
  if (!applied_width(r->patch_width)) return STEP_GO_ON;

  int64_t segment_length = m->file.segments[segment].length;
  int64_t offset = r->patch_offset;
  if (offset < 0 || offset + r->patch_width > segment_length)
    return stop_with(stop, {MODULE_STOP_OUTSIDE, record_offset, segment, offset, 0});
  module_patch patch = {static_cast<uint32_t>(offset), r->patch_width, static_cast<uint8_t>(r->target_segment)};
  if (patches == nullptr) {
    module_apply_patch(*m, (segment == SEGMENT_CODE ? m->code : m->data) + offset, patch);
    return STEP_GO_ON;
  }
  if (!append_patch(&patches[segment], patch))
    return stop_with(stop, {MODULE_STOP_CODE, record_offset, 0, 0, OBJ_OUT_OF_MEMORY});
  return STEP_GO_ON;
}

// relocated: the address gets its segment's base now; without, the base is
// added when the deferred relocation knows it.
walk_step enter_export(loaded_module* m, const header_record* r, bool relocated, module_stop* stop) {
  uint32_t base = relocated ? module_target_base(*m, r->symbol_segment) : 0;
  // The decoder overwrites its record on the next call; the table keeps
  // only the pointer, so the name needs a copy of its own.
  char* name = copy_text(r->symbol);
  if (name == nullptr) {
    // A stop without a code would end the run with no word of why.
    return stop_with(stop, {MODULE_STOP_CODE, 0, 0, 0, OBJ_OUT_OF_MEMORY});
  }
  symtab_entry entry = {name, r->symbol_segment, static_cast<uint32_t>(r->symbol_offset) + base, 0};
  symtab_insert(m->symbols, &entry);
  return STEP_GO_ON;
}

walk_step apply_record(loaded_module* m, const header_record* r, int32_t record_offset, module_patch_list* patches,
                       module_stop* stop) {
  switch (r->type) {
    case OBJ_REC_RELOCATION: return apply_relocation(m, r, record_offset, patches, stop);
    case OBJ_REC_EXPORT: return enter_export(m, r, patches == nullptr, stop);
    case OBJ_REC_SEGMENT_RELOCATION: return stop_with(stop, {MODULE_STOP_SEGMENT_RELOCATION, record_offset, 0, 0, 0});
    default: return STEP_GO_ON;
  }
}

// What a stop tells, said where relocation stops: its message, or what is
// left for the caller to report. Returns 1, relocation's result.
int report_stop(loaded_module* m, const module_stop& stop) {
  switch (stop.kind) {
    case MODULE_NO_STOP: return 0;
    case MODULE_STOP_TARGET:
      m->bad_target_offset = stop.record_offset;
      m->bad_target_segment = stop.segment;
      break;
    case MODULE_STOP_OUTSIDE:
      fprintf(stderr, "%s: relocation outside segment %d at offset %ld\n", m->file.name, static_cast<int>(stop.segment),
              static_cast<long>(stop.offset));
      break;
    case MODULE_STOP_SEGMENT_RELOCATION:
      fprintf(stderr, "%s: segment relocation not supported by this loader\n", m->file.name);
      break;
    case MODULE_STOP_CODE: obj_errno = stop.code; break;
  }
  return 1;
}

// The one walk of the load: the sum of the bss records, wrapping at 32 bits,
// up to the first record the decoder refuses (the load does not fail for
// it). With collect, the walk also does relocation's part up to its stop,
// collecting the places in m->patches and noting the stop in m->stop.
uint32_t walk_header(loaded_module* m, bool collect) {
  object_file* f = &m->file;
  uint32_t total = 0;
  bool collecting = collect;
  for (;;) {
    // The decoder gives no record both at the end of the header and at a
    // record it cannot decode; only the position before the call tells the
    // two apart.
    int32_t record_offset = f->header_position;
    bool records_left = record_offset < f->header_length;
    const header_record* r = obj_next_record(f);
    if (r == nullptr) {
      if (collecting && records_left) m->stop = {MODULE_STOP_CODE, record_offset, 0, 0, obj_errno};
      return total;
    }
    if (r->type == OBJ_REC_BSS) total += static_cast<uint32_t>(r->bss_size);
    if (collecting && apply_record(m, r, record_offset, m->patches, &m->stop) == STEP_STOP) collecting = false;
  }
}

}  // namespace

namespace {

// Opens the object by name, or on the stream the caller opened (closed
// here whatever happens).
int open_object(object_file* f, FILE* stream, const char* name) {
  return stream != nullptr ? obj_open_stream(f, stream, nullptr, name) : obj_open(f, name);
}

// The header area lies wholly in the bytes the caller lent.
bool header_lent(const object_file* f, const module_load_aid* aid) {
  return aid != nullptr && aid->file_bytes != nullptr &&
         static_cast<uint64_t>(f->header_offset) + static_cast<uint64_t>(f->header_length) <= aid->file_size;
}

// A module with nothing loaded yet, holding the lists the caller reserved
// for the patches. Without memory for it the caller's stream and lists are
// given up here, as a failed load gives them up.
loaded_module* new_module(FILE* stream, const module_load_aid* aid) {
  loaded_module* m = static_cast<loaded_module*>(calloc(1, sizeof(loaded_module)));
  if (m == nullptr) {
    if (stream != nullptr) fclose(stream);
    for (int i = 0; aid != nullptr && i < 2; ++i) free(aid->reserved[i].items);
    obj_errno = OBJ_OUT_OF_MEMORY;
    return nullptr;
  }
  for (int i = 0; aid != nullptr && i < 2; ++i) m->patches[i] = aid->reserved[i];
  m->symbols = symtab_new();
  return m;
}

// The header area (unless the caller lent its bytes) and, with contents,
// the code and the data, each into a buffer of its own. 0 or the failure's
// code; the stream stays open either way.
int read_areas(loaded_module* m, bool contents, bool lent, const module_load_aid* aid) {
  object_file* f = &m->file;
  if (!lent) m->header = allocate_buffer(f->header_length);
  if (contents) {
    m->code = allocate_buffer(f->segments[0].length);
    m->data = allocate_buffer(f->segments[1].length);
  }
  if ((!lent && m->header == nullptr) || (contents && (m->code == nullptr || m->data == nullptr)))
    return OBJ_OUT_OF_MEMORY;
  if (lent) obj_use_header(f, aid->file_bytes + f->header_offset);
  if ((!lent && obj_load_segment(f, -1, m->header) != 0) ||
      (contents && (obj_load_segment(f, 0, m->code) != 0 || obj_load_segment(f, 1, m->data) != 0)))
    return obj_errno;
  return 0;
}

// What is left once the file is closed: the one walk of the header, the
// bss it sizes, and the bases the buffers give. Null when the bss gets no
// memory.
loaded_module* finish_load(loaded_module* m, bool contents, bool lent) {
  object_file* f = &m->file;
  uint32_t bss_size = walk_header(m, !contents);
  // The lent bytes are the caller's again: nothing decodes them after this.
  if (lent) obj_use_header(f, nullptr);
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

loaded_module* load(FILE* stream, const char* name, bool contents, const module_load_aid* aid) {
  loaded_module* m = new_module(stream, aid);
  if (m == nullptr) return nullptr;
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

  bool lent = header_lent(f, aid);
  code = read_areas(m, contents, lent, aid);
  if (code != 0) return fail_load(m, name_copy, true, code);
  obj_close(f);
  f->name = name_copy;
  return finish_load(m, contents, lent);
}

}  // namespace

loaded_module* module_load(const char* name) { return load(nullptr, name, true, nullptr); }

loaded_module* module_load_header(const char* name) { return load(nullptr, name, false, nullptr); }

loaded_module* module_load_header_from(FILE* stream, const char* name, const module_load_aid& aid) {
  return load(stream, name, false, &aid);
}

int module_relocate(loaded_module* m) {
  object_file* f = &m->file;
  m->bad_target_offset = -1;
  m->bad_target_segment = -1;
  obj_rewind_header(f);
  for (;;) {
    int32_t record_offset = f->header_position;
    bool records_left = record_offset < f->header_length;
    const header_record* r = obj_next_record(f);
    // A record the decoder refused leaves its code in obj_errno.
    if (r == nullptr) return records_left ? 1 : 0;
    module_stop stop{};
    if (apply_record(m, r, record_offset, nullptr, &stop) == STEP_STOP) return report_stop(m, stop);
  }
}

int module_relocate_deferred(loaded_module* m) {
  m->bad_target_offset = -1;
  m->bad_target_segment = -1;
  // The exports went into the table before the bases were known.
  for (symtab_node* node : m->symbols->buckets) {
    for (; node != nullptr; node = node->next) node->entry.offset += module_target_base(*m, node->entry.segment);
  }
  return report_stop(m, m->stop);
}

void module_free(loaded_module* m) {
  if (m == nullptr) return;
  release_module(m, m->file.name);
}
