#include "common/convert.h"

#include <cerrno>
#include <cstdio>
#include <cstring>


namespace {

void report_placement_failure(const char* prefix, const char* input, placement_status status,
                              const placement& place, const cli_settings& settings, uint32_t code_length,
                              uint32_t data_length) {
  std::fprintf(stderr, "%s: %s: %s (origin 0x%x, alignment %u, code length 0x%x, data length 0x%x)\n", prefix,
               input, placement_refusal(status, place).c_str(), settings.origin, settings.align, code_length,
               data_length);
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


// Places in record order that never overlap or go back: they can be applied
// block by block as the segment streams past, in any order of blocks.
bool applicable_in_one_pass(const module_patch_list& patches) {
  for (size_t i = 1; i < patches.count; ++i) {
    const module_patch& before = patches.items[i - 1];
    if (patches.items[i].offset < uint64_t{before.offset} + before.width) return false;
  }
  return true;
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
  if (!platform_read_at(c->input, *buffer, segment->length, segment->file_offset)) {
    obj_errno = OBJ_READ_FAILED;
    obj_perror(prefix, input);
    return false;
  }
  for (size_t i = 0; i < segment->patch_count; ++i)
    module_apply_patch(*buffer + segment->patches[i].offset, segment->patches[i]);
  segment->bytes = *buffer;
  segment->patches = nullptr;
  segment->patch_count = 0;
  return true;
}

void describe_segment(const conversion& c, int index, image_segment* out) {
  const segment_entry& entry = c.module->file.segments[index];
  out->length = static_cast<uint32_t>(entry.length);
  out->file_offset = static_cast<uint64_t>(entry.offset);
  out->patches = c.patches[index].items;
  out->patch_count = c.patches[index].count;
}

void release(conversion* c) {
  platform_input_close(&c->input);
  module_free(c->module);
  module_patch_list_free(&c->patches[0]);
  module_patch_list_free(&c->patches[1]);
  *c = conversion{};
}

}  // namespace

int convert_prepare(const program_desc& program, const cli_settings& settings, conversion* out) {
  const char* prefix = program.name;
  const char* input = settings.input_name;

  // The object is opened once: the reader gets a stream over the same file.
  int error = platform_input_open(input, &out->input);
  FILE* stream = error == 0 ? platform_input_stream(out->input) : nullptr;
  if (stream == nullptr) {
    if (error != 0) errno = error;
    obj_errno = OBJ_CANNOT_OPEN;
    obj_perror(prefix, input);
    release(out);
    return 1;
  }
  loaded_module* m = module_load_header_from(stream, input);
  if (!m) {
    obj_perror(prefix, input);
    release(out);
    return 1;
  }
  out->module = m;
  out->input_name = input;
  out->report = platform_names_standard_output(settings.output_name) ? stderr : stdout;
  // The reader never takes a negative length, so both fit 32 bits unsigned.
  uint32_t code_length = static_cast<uint32_t>(m->file.segments[0].length);
  uint32_t data_length = static_cast<uint32_t>(m->file.segments[1].length);

  std::fprintf(out->report, "relocating %s: origin=%x, align=%d\n", input, settings.origin,
               static_cast<int32_t>(settings.align));

  placement place;
  placement_status status = placement_compute(settings.origin, settings.align, code_length, data_length, &place);
  if (status != PLACEMENT_OK) {
    std::fflush(out->report);
    report_placement_failure(prefix, input, status, place, settings, code_length, data_length);
    release(out);
    return 1;
  }
  std::fprintf(out->report, "code: %08x\ndata: %08x\nbss:  %08x\n", place.code_base, place.data_base,
               place.bss_base);
  // Messages from here on go to standard error; when both streams share a
  // file or terminal, the report must stand before them.
  std::fflush(out->report);

  m->code_base = place.code_base;
  m->data_base = place.data_base;
  m->bss_base = place.bss_base;
  // module_load may have left a decoder code behind (it stops counting bss at
  // an undecodable record); clear it so that a code seen after relocating
  // tells why relocation itself stopped (a record it could not decode, or no
  // memory for an export's name). Stops that print their own message leave
  // it clear.
  obj_errno = OBJ_NO_ERROR;
  if (module_relocate_deferred(m, out->patches) != 0) {
    report_relocation_stop(prefix, input, *m);
    release(out);
    return 1;
  }
  if (!tail_acceptable(prefix, settings, place, &out->tail_length)) {
    release(out);
    return 1;
  }
  out->place = place;
  describe_segment(*out, 0, &out->code);
  describe_segment(*out, 1, &out->data);
  for (int index = 0; index < 2; ++index) {
    if (!applicable_in_one_pass(out->patches[index]) && !load_segment(prefix, input, out, index)) {
      release(out);
      return 1;
    }
  }
  return 0;
}

bool convert_load_all(const program_desc& program, conversion* c) {
  for (int index = 0; index < 2; ++index) {
    const image_segment& segment = index == 0 ? c->code : c->data;
    if (segment.bytes == nullptr && !load_segment(program.name, c->input_name, c, index)) return false;
  }
  platform_input_close(&c->input);
  return true;
}

bool convert_read_failed(const program_desc& program, const conversion& c) {
  obj_errno = OBJ_READ_FAILED;
  obj_perror(program.name, c.input_name);
  return false;
}

segment_reader convert_segment_reader(const image_segment& segment) {
  segment_reader r;
  r.segment = &segment;
  return r;
}

bool convert_read_next(const program_desc& program, const conversion& c, segment_reader* r, uint8_t* out,
                       size_t n) {
  const image_segment& segment = *r->segment;
  // Bytes of a place that the last block cut come first: they are relocated.
  size_t from_carry = n < r->carried ? n : r->carried;
  std::memcpy(out, r->carry, from_carry);
  std::memmove(r->carry, r->carry + from_carry, r->carried - from_carry);
  r->carried -= from_carry;
  uint64_t start = r->position;
  uint64_t end = start + n;
  if (n > from_carry &&
      !platform_read_at(c.input, out + from_carry, n - from_carry, segment.file_offset + start + from_carry))
    return convert_read_failed(program, c);

  for (; r->next_patch < segment.patch_count && segment.patches[r->next_patch].offset < end; ++r->next_patch) {
    const module_patch& patch = segment.patches[r->next_patch];
    uint64_t patch_end = uint64_t{patch.offset} + patch.width;
    if (patch_end <= end) {
      module_apply_patch(out + (patch.offset - start), patch);
      continue;
    }
    // The place runs past the block: relocate it whole, hand out the part
    // inside, keep the rest for the next block. The places never overlap,
    // so nothing is carried yet.
    uint8_t place[4];
    size_t inside = static_cast<size_t>(end - patch.offset);
    size_t outside = patch.width - inside;
    std::memcpy(place, out + (patch.offset - start), inside);
    if (!platform_read_at(c.input, place + inside, outside, segment.file_offset + end))
      return convert_read_failed(program, c);
    module_apply_patch(place, patch);
    std::memcpy(out + (patch.offset - start), place, inside);
    std::memcpy(r->carry, place + inside, outside);
    r->carried = outside;
  }
  r->position = end;
  return true;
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
  platform_input_close(&c->input);
  module_patch_list_free(&c->patches[0]);
  module_patch_list_free(&c->patches[1]);
}
