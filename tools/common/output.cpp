#include "common/output.h"

int output_open(cli_program program, const char* name, const char* mode, uint32_t align, output_file* out) {
  out->stream = std::fopen(name, mode);
  if (!out->stream) {
    std::fprintf(stderr, "%s: could not open output file %s\n", cli_prefix(program), name);
    return 1;
  }
  out->gap_block.reset(static_cast<uint8_t*>(std::calloc(align, 1)));
  if (!out->gap_block) {
    std::fprintf(stderr, "%s: out of memory\n", cli_prefix(program));
    std::fclose(out->stream);
    out->stream = nullptr;
    return 1;
  }
  return 0;
}

int output_close(cli_program program, const char* name, output_file* out, bool written) {
  bool ok = written && std::fflush(out->stream) == 0;
  if (std::fclose(out->stream) != 0) ok = false;
  out->stream = nullptr;
  if (ok) return 0;
  std::fprintf(stderr, "%s: error writing to %s\n", cli_prefix(program), name);
  return 1;
}
