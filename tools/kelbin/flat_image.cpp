#include "kelbin/flat_image.h"

#include "common/output.h"

int flat_image_write(const program_desc& program, const cli_settings& settings, const conversion& c) {
  const char* name = settings.output_name;
  output_file out;
  if (int status = output_open(program, name, &out)) return status;
  const loaded_module& m = *c.module;
  bool written = output_write(&out, m.code, c.code_length) && output_zeros(&out, c.place.gap_length) &&
                 output_write(&out, m.data, c.data_length) && output_zeros(&out, c.tail_length);
  return output_close(program, name, &out, written);
}
