#include "common/convert.h"

#include <cstdio>

#include "common/platform.h"

namespace {

void report_placement_failure(const char* prefix, const char* input, placement_status status,
                              const placement& place, const cli_settings& settings, uint32_t code_length,
                              uint32_t data_length) {
  std::fprintf(stderr, "%s: %s: ", prefix, input);
  if (status == PLACEMENT_DATA_BASE_TOO_HIGH) {
    std::fprintf(stderr, "the data base would be 0x%llx", static_cast<unsigned long long>(place.unplaceable));
  } else {
    const char* what = status == PLACEMENT_CODE_TOO_HIGH   ? "code"
                       : status == PLACEMENT_DATA_TOO_HIGH ? "data"
                                                           : "bss";
    std::fprintf(stderr, "the %s would lie past address 0xFFFFFFFF", what);
  }
  std::fprintf(stderr, " (origin 0x%x, alignment %u, code length 0x%x, data length 0x%x)\n", settings.origin,
               settings.align, code_length, data_length);
}

// The tail runs from the end of the data to tail_end bytes from the origin,
// measured from the aligned bss base; a tail end inside the image would make
// it negative.
bool tail_acceptable(const char* prefix, const cli_settings& settings, const placement& place,
                     uint64_t* tail_length) {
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

void report_relocation_stop(const char* prefix, const char* input, const loaded_module& m) {
  if (m.bad_target_offset >= 0) {
    std::fprintf(stderr, "%s:%s: relocation record at header offset 0x%x has unknown target segment %u\n", prefix,
                 input, static_cast<unsigned>(m.bad_target_offset), m.bad_target_segment);
  } else if (obj_errno != OBJ_NO_ERROR) {
    obj_perror(prefix, input);
  }
}

bool read_failed(const char* prefix, const char* input) {
  obj_errno = OBJ_READ_FAILED;
  obj_perror(prefix, input);
  return false;
}

// Reads the segment that m->code or m->data (*buffer) stands for.
bool load_segment(const char* prefix, const char* input, int fd, const segment_entry& entry, uint8_t** buffer) {
  size_t length = static_cast<size_t>(entry.length);
  *buffer = platform_allocate_large(length);
  if (*buffer == nullptr) {
    obj_errno = OBJ_OUT_OF_MEMORY;
    obj_perror(prefix, input);
    return false;
  }
  if (!platform_read_at(fd, *buffer, length, static_cast<uint64_t>(entry.offset))) return read_failed(prefix, input);
  return true;
}

void describe_segment(const loaded_module& m, int index, const uint8_t* bytes, image_segment* out) {
  out->bytes = bytes;
  out->length = static_cast<uint32_t>(m.file.segments[index].length);
  out->file_offset = static_cast<uint64_t>(m.file.segments[index].offset);
}

void release(conversion* c) {
  platform_input_close(c->input_fd);
  module_free(c->module);
  *c = conversion{};
}

}  // namespace

int convert_prepare(const program_desc& program, const cli_settings& settings, conversion* out) {
  const char* prefix = program.name;
  const char* input = settings.input_name;

  loaded_module* m = module_load_header(input);
  if (!m) {
    obj_perror(prefix, input);
    return 1;
  }
  out->module = m;
  out->input_name = input;
  out->input_fd = platform_input_open(input);
  if (out->input_fd < 0) {
    obj_errno = OBJ_CANNOT_OPEN;
    obj_perror(prefix, input);
    release(out);
    return 1;
  }
  int patched = module_patched_segments(m);
  if (((patched & 1) && !load_segment(prefix, input, out->input_fd, m->file.segments[0], &m->code)) ||
      ((patched & 2) && !load_segment(prefix, input, out->input_fd, m->file.segments[1], &m->data))) {
    release(out);
    return 1;
  }
  // The reader never takes a negative length, so both fit 32 bits unsigned.
  uint32_t code_length = static_cast<uint32_t>(m->file.segments[0].length);
  uint32_t data_length = static_cast<uint32_t>(m->file.segments[1].length);

  std::printf("relocating %s: origin=%x, align=%d\n", input, settings.origin,
              static_cast<int32_t>(settings.align));

  placement place;
  placement_status status = placement_compute(settings.origin, settings.align, code_length, data_length, &place);
  if (status != PLACEMENT_OK) {
    std::fflush(stdout);
    report_placement_failure(prefix, input, status, place, settings, code_length, data_length);
    release(out);
    return 1;
  }
  std::printf("code: %08x\ndata: %08x\nbss:  %08x\n", place.code_base, place.data_base, place.bss_base);
  // Messages from here on go to standard error; when both streams share a
  // file or terminal, the report must stand before them.
  std::fflush(stdout);

  m->code_base = place.code_base;
  m->data_base = place.data_base;
  m->bss_base = place.bss_base;
  // module_load may have left a decoder code behind (it stops counting bss at
  // an undecodable record); clear it so that a code seen after relocating
  // tells why relocation itself stopped (a record it could not decode, or no
  // memory for an export's name). Stops that print their own message leave
  // it clear.
  obj_errno = OBJ_NO_ERROR;
  if (module_relocate(m) != 0) {
    report_relocation_stop(prefix, input, *m);
    release(out);
    return 1;
  }
  if (!tail_acceptable(prefix, settings, place, &out->tail_length)) {
    release(out);
    return 1;
  }
  out->place = place;
  describe_segment(*m, 0, m->code, &out->code);
  describe_segment(*m, 1, m->data, &out->data);
  return 0;
}

bool convert_load_all(const program_desc& program, conversion* c) {
  loaded_module* m = c->module;
  if (m->code == nullptr &&
      !load_segment(program.name, c->input_name, c->input_fd, m->file.segments[0], &m->code))
    return false;
  if (m->data == nullptr &&
      !load_segment(program.name, c->input_name, c->input_fd, m->file.segments[1], &m->data))
    return false;
  c->code.bytes = m->code;
  c->data.bytes = m->data;
  platform_input_close(c->input_fd);
  c->input_fd = -1;
  return true;
}

bool convert_read_segment(const program_desc& program, const conversion& c, const image_segment& segment,
                          uint64_t offset, void* buffer, size_t length) {
  if (platform_read_at(c.input_fd, buffer, length, segment.file_offset + offset)) return true;
  return read_failed(program.name, c.input_name);
}

// Where a module left to process exit can still be reached, so that a leak
// checker does not take it for lost.
loaded_module* convert_kept_module = nullptr;

void convert_release(conversion* c, bool release_module) {
  if (release_module) {
    release(c);
    return;
  }
  convert_kept_module = c->module;
  platform_input_close(c->input_fd);
  c->input_fd = -1;
}
