#include "common/convert.h"

#include <cstdio>

namespace {

void report_placement_failure(const char* prefix, const char* input, placement_status status,
                              const cli_settings& settings, uint32_t code_length, uint32_t data_length) {
  const char* what = status == PLACEMENT_CODE_TOO_HIGH   ? "code"
                     : status == PLACEMENT_DATA_TOO_HIGH ? "data"
                                                         : "bss";
  std::fprintf(stderr,
               "%s: %s: the %s would lie past address 0xFFFFFFFF "
               "(origin 0x%x, alignment %u, code length 0x%x, data length 0x%x)\n",
               prefix, input, what, settings.origin, settings.align, code_length, data_length);
}

}  // namespace

int convert_prepare(cli_program program, const cli_settings& settings, conversion* out) {
  const char* prefix = cli_prefix(program);
  const char* input = settings.input_name;

  loaded_module* m = module_load(input);
  if (!m) {
    obj_perror(prefix, input);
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
    report_placement_failure(prefix, input, status, settings, code_length, data_length);
    module_free(m);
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
    if (obj_errno != OBJ_NO_ERROR) obj_perror(prefix, input);
    module_free(m);
    return 1;
  }

  out->module = m;
  out->place = place;
  out->code_length = code_length;
  out->data_length = data_length;
  return 0;
}
