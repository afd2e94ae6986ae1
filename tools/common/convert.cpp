#include "common/convert.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/image.h"

namespace {

void report_placement_failure(const char* prefix, const char* input, placement_status status, const placement& place,
                              const cli_settings& settings, uint32_t code_length, uint32_t data_length) {
  convert_refuse(prefix, input, "%s (origin 0x%x, alignment %u, code length 0x%x, data length 0x%x)",
                 placement_refusal(status, place).c_str(), settings.origin, settings.align, code_length, data_length);
}

// The tail runs from the end of the data to tail_end bytes from the origin,
// measured from the aligned bss base; a tail end inside the image would make
// it negative.
bool tail_acceptable(const char* prefix, const cli_settings& settings, const placement& place, uint64_t* tail_length) {
  *tail_length = 0;
  if (settings.tail_end == 0) return true;
  uint64_t image_end = uint64_t{place.bss_base} - settings.origin;
  if (settings.tail_end < image_end) {
    std::fprintf(stderr, "%s: tail end 0x%x lies below the end of the image (0x%llx)\n", prefix, settings.tail_end,
                 static_cast<unsigned long long>(image_end));
    return false;
  }
  *tail_length = settings.tail_end - image_end;
  return true;
}

bool size_acceptable(const char* prefix, const char* input, const cli_settings& settings, const conversion& c) {
  uint64_t length = c.image.written_length;
  if (length <= settings.max_size) return true;
  convert_refuse(prefix, input, "the image of %llu bytes (0x%llx) is larger than --max-size %llu (0x%llx)",
                 static_cast<unsigned long long>(length), static_cast<unsigned long long>(length),
                 static_cast<unsigned long long>(settings.max_size),
                 static_cast<unsigned long long>(settings.max_size));
  return false;
}

void report_relocation_stop(const char* prefix, const char* input, const loaded_module& m) {
  if (m.bad_target_offset >= 0) {
    std::fprintf(stderr, "%s:%s: %s\n", prefix, input, convert_unknown_target(m).c_str());
  } else if (obj_errno != OBJ_NO_ERROR) {
    obj_perror(prefix, input);
  }
}

// Reads segment `index` whole into memory and relocates it there, in record
// order, where its patches cannot be applied in one pass (or an output that
// is the input needs everything read first).
bool load_segment(const char* prefix, const char* input, conversion* c, int index) {
  loaded_module* m = c->module;
  uint8_t** buffer = index == 0 ? &m->code : &m->data;
  image_segment* segment = index == 0 ? &c->code : &c->data;
  *buffer = platform_allocate_large(segment->length);
  if (*buffer == nullptr) {
    obj_errno = OBJ_OUT_OF_MEMORY;
    obj_perror(prefix, input);
    return false;
  }
  if (platform_status read = platform_read_at(c->input, *buffer, segment->length, segment->file_offset)) {
    obj_errno = OBJ_READ_FAILED;
    errno = platform_errno_of(read);
    obj_perror(prefix, input);
    return false;
  }
  for (size_t i = 0; i < segment->patch_count; ++i)
    module_apply_patch(*m, *buffer + segment->patches[i].offset, segment->patches[i]);
  segment->bytes = *buffer;
  segment->patches = nullptr;
  segment->patch_count = 0;
  return true;
}

// The reader never takes a negative length, so both fit 32 bits unsigned.
uint32_t segment_length(const loaded_module& m, int index) {
  return static_cast<uint32_t>(m.file.segments[index].length);
}

void describe_segment(const conversion& c, int index, image_segment* out) {
  const segment_entry& entry = c.module->file.segments[index];
  out->length = static_cast<uint32_t>(entry.length);
  out->file_offset = static_cast<uint64_t>(entry.offset);
  out->patches = c.module->patches[index].items;
  out->patch_count = c.module->patches[index].count;
}

// The shortest record that gives a place (a relocation) has this many
// bytes, so a file never holds more places than its size over it.
constexpr uint64_t SHORTEST_PLACE_RECORD = 10;

// Room for every place the input can hold, in each list, from blocks that
// take a page fault per 2 MiB where the system can (with the header of a
// dense object, 4 KiB faults on the lists cost more than the decoding). Only
// the pages the places fill are ever touched; where the room cannot be had,
// the lists grow as they fill.
void reserve_places(const platform_input* in, module_patch_list reserved[2]) {
  uint64_t most = platform_input_size(in) / SHORTEST_PLACE_RECORD;
  if (most == 0 || most > SIZE_MAX / sizeof(module_patch)) return;
  for (int i = 0; i < 2; ++i) {
    auto* items = reinterpret_cast<module_patch*>(platform_allocate_large(most * sizeof(module_patch)));
    if (items != nullptr) reserved[i] = {items, 0, static_cast<size_t>(most), false};
  }
}

// From this file size on the header area is mapped. Measured on objects
// with a relocation every 64 bytes, mapping against one read of the header
// area: the read took 0.83 to 0.96 of the mapping's time up to 1 MiB images
// (1.2 MB objects), 1.18 to 1.48 times it at 16 MiB and 1.4 to 2.2 times it
// at 256 MiB.
constexpr uint64_t MAPPED_FROM = 4 << 20;

}  // namespace

int convert_check_address_space(const program_desc& program, const char* input, uint64_t first_address, uint64_t length,
                                const char* qualifier) {
  constexpr uint64_t ADDRESS_SPACE = uint64_t{1} << 32;
  if (length <= ADDRESS_SPACE && first_address <= ADDRESS_SPACE - length) return 0;
  convert_refuse(program.name, input, "%sthe image would lie past address 0xFFFFFFFF (its last byte at 0x%llx)",
                 qualifier, static_cast<unsigned long long>(first_address + length - 1));
  return 1;
}

std::string convert_unknown_target(const loaded_module& m) {
  char reason[96];
  std::snprintf(reason, sizeof reason, "relocation record at header offset 0x%x has unknown target segment %u",
                static_cast<unsigned>(m.bad_target_offset), static_cast<unsigned>(m.bad_target_segment));
  return reason;
}

void convert_refuse(const char* program, const char* input, const char* format, ...) {
  std::fprintf(stderr, "%s: %s: ", program, input);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
}

void convert_report(const conversion& c, const char* format, ...) {
  if (c.report == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(c.report, format, arguments);
  va_end(arguments);
}

void convert_flush_report(const conversion& c) {
  if (c.report != nullptr) std::fflush(c.report);
}

FILE* convert_open_stream(const char* input, conversion* c) {
  c->input_name = input;
  if (c->input == nullptr) {
    if (platform_status error = platform_input_open(input, &c->input, obj_could_open)) {
      errno = error;  // the reason the library's message gives
      return nullptr;
    }
  }
  FILE* stream = nullptr;
  if (platform_status error = platform_input_stream(c->input, &stream)) errno = error;
  return stream;
}

int convert_load(const char* input, conversion* c) {
  FILE* stream = convert_open_stream(input, c);
  if (stream == nullptr) return obj_errno = OBJ_CANNOT_OPEN;
  module_load_aid aid = {};
  reserve_places(c->input, aid.reserved);
  // A large object's header records are decoded from the mapped file rather
  // than from a copy of them, which costs a page fault every 4 KiB; a small
  // one's are read, which costs less than setting up the mapping.
  if (platform_input_size(c->input) >= MAPPED_FROM) aid.file_bytes = platform_map_input(c->input, &aid.file_size);
  c->module = module_load_header_from(stream, input, aid);
  if (!platform_unmap_input(c->input, aid.file_bytes, aid.file_size)) {
    // Shortened while it was decoded: as a read that came up short.
    module_free(c->module);
    c->module = nullptr;
    errno = 0;
    obj_errno = OBJ_READ_FAILED;
  }
  return c->module != nullptr ? 0 : obj_errno;
}

placement_status convert_place(conversion* c, uint32_t origin, uint32_t align) {
  loaded_module* m = c->module;
  placement_status status = placement_compute(origin, align, segment_length(*m, 0), segment_length(*m, 1), &c->place);
  m->code_base = c->place.code_base;
  m->data_base = c->place.data_base;
  m->bss_base = c->place.bss_base;
  return status;
}

int convert_relocate(conversion* c) {
  // module_load may have left a decoder code behind (it stops counting bss at
  // an undecodable record); clear it so that a code seen after relocating
  // tells why relocation itself stopped (a record it could not decode, or no
  // memory for an export's name or the places). Stops that print their own
  // message leave it clear.
  obj_errno = OBJ_NO_ERROR;
  if (module_relocate_deferred(c->module) != 0) return 1;
  describe_segment(*c, 0, &c->code);
  describe_segment(*c, 1, &c->data);
  return 0;
}

convert_stop convert_place_and_relocate(conversion* c, uint32_t origin, uint32_t align, FILE* report, const char* lead,
                                        placement_status* status) {
  *status = convert_place(c, origin, align);
  if (*status == PLACEMENT_OK) placement_report_bases(report, lead, c->place);
  if (report) std::fflush(report);
  if (*status != PLACEMENT_OK) return CONVERT_NOT_PLACED;
  return convert_relocate(c) == 0 ? CONVERT_RELOCATED : CONVERT_NOT_RELOCATED;
}

namespace {

// The steps of convert_prepare, each with the programs' own messages; the
// status, with whatever was taken left for one release.
int prepare(const program_desc& program, const cli_settings& settings, conversion* c) {
  const char* prefix = program.name;
  const char* input = settings.input_name;
  if (convert_load(input, c) != 0) {
    obj_perror(prefix, input);
    return 1;
  }
  c->report = settings.quiet ? nullptr : platform_names_standard_output(settings.output_name) ? stderr : stdout;
  placement_report_start(c->report, "", input, settings.origin, settings.align);
  placement_status status = PLACEMENT_OK;
  switch (convert_place_and_relocate(c, settings.origin, settings.align, c->report, "", &status)) {
    case CONVERT_RELOCATED: break;
    case CONVERT_NOT_PLACED:
      report_placement_failure(prefix, input, status, c->place, settings, segment_length(*c->module, 0),
                               segment_length(*c->module, 1));
      return 1;
    case CONVERT_NOT_RELOCATED: report_relocation_stop(prefix, input, *c->module); return 1;
  }
  if (!tail_acceptable(prefix, settings, c->place, &c->tail_length)) return 1;
  if (!added_read_all(program, settings, &c->added)) return 1;
  if (!image_plan_steps(program, settings, c)) return 1;
  if (!size_acceptable(prefix, input, settings, *c)) return 1;
  // Places that overlap or go back must be added in record order: such a
  // segment is read whole now.
  for (int index = 0; index < 2; ++index) {
    if (c->module->patches[index].out_of_order && !load_segment(prefix, input, c, index)) return 1;
  }
  if (!image_sum_checksum_range(program, *c)) return 1;
  return 0;
}

}  // namespace

int convert_prepare(const program_desc& program, const cli_settings& settings, conversion* out) {
  int status = prepare(program, settings, out);
  if (status != 0) convert_release(out);
  return status;
}

bool convert_load_all(const program_desc& program, conversion* c) {
  for (int index = 0; index < 2; ++index) {
    const image_segment& segment = index == 0 ? c->code : c->data;
    if (segment.bytes == nullptr && !load_segment(program.name, c->input_name, c, index)) return false;
  }
  platform_input_close(c->input);
  c->input = nullptr;
  return true;
}

bool convert_hold_segment(const program_desc& program, conversion* c, int index) {
  const image_segment& segment = index == 0 ? c->code : c->data;
  return segment.bytes != nullptr || load_segment(program.name, c->input_name, c, index);
}

bool convert_read_failed(const program_desc& program, const conversion& c, platform_status status) {
  obj_errno = OBJ_READ_FAILED;
  errno = platform_errno_of(status);
  obj_perror(program.name, c.input_name);
  return false;
}

void convert_release(conversion* c) {
  added_release_all(&c->added);
  platform_input_close(c->input);
  module_free(c->module);
  *c = conversion{};
}
