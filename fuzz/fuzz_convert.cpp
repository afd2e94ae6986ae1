// Fuzz target for a whole conversion: command line, load, placement,
// relocation and output, exactly as kelbin, kelcom and kelhex run them, but
// inside one process.
//
// The input is an object file followed by a 12-byte trailer that picks the
// program and its options (the reader ignores bytes behind an object, so a
// seed is any object with a trailer appended):
//   t[0]      bits 0-1: kelbin, kelcom, kelhex (3: kelhex); bit 2: -o;
//             bit 3: -p; bit 4: -b; bits 5 and 7: how numbers are written;
//             bit 6: pass the alignment word unmapped
//   t[1..4]   origin (little-endian)
//   t[5..8]   alignment: mapped to 1..65536 unless bit 6 is set and the
//             value is one the command line refuses (0, or 2^31 and more)
//   t[9..10]  tail end, up to 0xFFFF
//   t[11]     bit 0: write the output to /dev/full
// Inputs shorter than the trailer run with no options.
//
// Alignments and tails stay small so that one run never writes more than a
// few hundred KiB; their large values are covered by the program tests.
//
// Run: fuzz_convert -close_fd_mask=3 -malloc_limit_mb=4200 corpus/convert
// (a bss of up to 4 GiB is a legal allocation that nothing touches.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kelbin/kelbin.h"
#include "kelhex/kelhex.h"
#include "scratch_file.h"
#include "support/byte_order.h"

namespace {

constexpr size_t TRAILER = 12;

std::string number_word(uint32_t value, int notation) {
  char text[32];
  switch (notation) {
    case 0: std::snprintf(text, sizeof text, "0x%X", value); break;
    case 1: std::snprintf(text, sizeof text, "0%Xh", value); break;
    case 2: std::snprintf(text, sizeof text, "$%x", value); break;
    default: std::snprintf(text, sizeof text, "%u", value); break;
  }
  return text;
}

uint32_t mapped_alignment(uint32_t raw, bool unmapped) {
  bool refused = raw == 0 || raw >= 0x80000000u;
  if (unmapped && refused) return raw;
  return (raw & 0xFFFF) + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static scratch_file input("/tmp/fuzz_convert_in_XXXXXX");
  static scratch_file output("/tmp/fuzz_convert_out_XXXXXX");
  if (!input.ready || !output.ready || !scratch_write(input.path, data, size)) return 0;

  uint8_t t[TRAILER] = {};
  if (size >= TRAILER) {
    for (size_t i = 0; i < TRAILER; ++i) t[i] = data[size - TRAILER + i];
  }
  int program = t[0] & 3;
  int notation = ((t[0] >> 5) & 1) | ((t[0] >> 6) & 2);

  std::vector<std::string> words = {program == 1 ? "kelcom" : program == 0 ? "kelbin" : "kelhex"};
  if (t[0] & 0x04) words.insert(words.end(), {"-o", number_word(le_load(t + 1, 4), notation)});
  if (t[0] & 0x08) {
    words.insert(words.end(), {"-p", number_word(mapped_alignment(le_load(t + 5, 4), t[0] & 0x40), notation)});
  }
  if ((t[0] & 0x10) && program != 2) words.insert(words.end(), {"-b", number_word(le_load(t + 9, 2), notation)});
  words.push_back(input.path);
  words.push_back((t[11] & 1) ? "/dev/full" : output.path);

  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  program_run(program >= 2 ? KELHEX_PROGRAM : KELBIN_PROGRAM, argc, argv.data());
  return 0;
}
