// Fuzz target for a whole conversion: command line, load, placement,
// relocation and output, exactly as the converters (kelbin, kelcom, kelhex,
// kelsrec, kelvmem, kelcarray) run them, but inside one process.
//
// The input is an object file followed by a 15-byte trailer that picks the
// program and its options (the reader ignores bytes behind an object, so a
// seed is any object with a trailer appended):
//   t[0]      bits 0-1, with bit 0 of t[14] above them: kelbin, kelcom,
//             kelhex, kelsrec, kelvmem, kelcarray, and kelvmem and kelcarray
//             again; bit 2: -o; bit 3: -p; bit 4: -b (kelbin, kelcom),
//             --address-length (kelsrec), --word-width (kelvmem); bits 5
//             and 7: how numbers are written; bit 6: pass the alignment,
//             address-length and word-width words unmapped
//   t[1..4]   origin (little-endian)
//   t[5..8]   alignment: mapped to 1..65536 unless bit 6 is set and the
//             value is one the command line refuses (0, or 2^31 and more)
//   t[9..10]  tail end, up to 0xFFFF
//   t[9]      bits 0-2: the address length (kelsrec), 2 to 4 as they are,
//             the values the command line refuses (0, 1, 5 to 7) mapped to
//             2 + value % 3 unless bit 6 of t[0] is set; the word width
//             (kelvmem), 1 << (value % 5), or where bit 6 of t[0] is set
//             the value itself (0, 3, 5 to 7 refused)
//   t[11]     bit 0: write the output to /dev/full; bit 1: --gap-fill t[9];
//             bit 2: --pad-to the origin + t[9..10] * 16; bit 3: --max-size
//             t[9..10] * 64; bit 4: --linear (kelhex), -q (the others);
//             bit 5: --skip-gap (kelhex, kelsrec, kelvmem); bit 6:
//             --no-start and --record-length t[10] (kelhex, kelsrec; 0 is
//             refused, and kelsrec refuses what its records cannot hold),
//             --words-per-line t[10] (kelvmem, plus 256 where bit 4 of
//             t[14] is set; 0 and above 256 refused); bit 7: the long
//             options as --name=value, --quiet, and (kelhex, kelsrec,
//             kelvmem) --line-end crlf
//   t[12]     bits 0-2: --checksum (0 none, 1 to 5 the kinds, 6 and 7 a
//             name that is refused); bit 3: --checksum-endian big; bit 4:
//             --checksum-at the origin + t[13] * 4 (on code or data too,
//             which is refused); bits 5-6: --reverse-bytes 2, 4 or 8; bit 7:
//             --interleave
//   t[13]     --interleave 2 + bits 0-1, --byte bits 2-3 (also past the
//             group, refused), --interleave-width 1 + bit 4
//   t[14]     bit 0: the program (above); kelvmem: bit 1: --word-endian
//             big, else little; bit 2: the byte order left out where a wide
//             word needs it and given where none does (both refused); bit
//             3: --base, the origin less t[10] words, down to 0 (off the
//             words, and refused, where the origin is); bit 4: 256 more
//             words per line (t[11]); kelcarray: bit 1: --static; bit 2:
//             --symbol, bits 3-5 choosing a name: an identifier, a keyword
//             of C or C++, or a name that is none
// Inputs shorter than the trailer run with no options.
//
// Alignments, tails and padding stay small so that one run never writes
// more than a few MiB; their large values are covered by the program tests.
//
// Run: fuzz_convert -close_fd_mask=3 -malloc_limit_mb=4200 corpus/convert
// (a bss of up to 4 GiB is a legal allocation that nothing touches.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kelbin/kelbin.h"
#include "kelcarray/kelcarray.h"
#include "kelhex/kelhex.h"
#include "kelsrec/kelsrec.h"
#include "kelvmem/kelvmem.h"
#include "scratch_file.h"
#include "support/byte_order.h"

namespace {

constexpr size_t TRAILER = 15;

// The index is a plain three-bit field: its last two values repeat the
// converters that came after the first four.
enum fuzz_program { FUZZ_KELBIN, FUZZ_KELCOM, FUZZ_KELHEX, FUZZ_KELSREC, FUZZ_KELVMEM, FUZZ_KELCARRAY };
constexpr fuzz_program PROGRAM_OF_INDEX[8] = {FUZZ_KELBIN,  FUZZ_KELCOM,    FUZZ_KELHEX,  FUZZ_KELSREC,
                                              FUZZ_KELVMEM, FUZZ_KELCARRAY, FUZZ_KELVMEM, FUZZ_KELCARRAY};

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

uint32_t mapped_address_length(uint8_t raw, bool unmapped) {
  uint32_t value = raw & 7;
  bool refused = value < 2 || value > 4;
  if (!refused || unmapped) return value;
  return 2 + value % 3;
}

uint32_t mapped_word_width(uint8_t raw, bool unmapped) {
  uint32_t value = raw & 7;
  return unmapped ? value : 1u << (value % 5);
}

// A long option and its value, as one word or two.
void add_long_option(std::vector<std::string>* words, const char* name, const std::string& value, bool one_word) {
  if (one_word) {
    words->push_back(std::string(name) + "=" + value);
  } else {
    words->insert(words->end(), {name, value});
  }
}

void add_image_options(std::vector<std::string>* words, const uint8_t* t, int program, uint32_t origin, int notation) {
  bool records = program == FUZZ_KELHEX || program == FUZZ_KELSREC;
  bool lines = records || program == FUZZ_KELVMEM;
  bool one_word = (t[11] & 0x80) != 0;
  uint32_t amount = support_le_load(t + 9, 2);
  if (t[11] & 0x02) add_long_option(words, "--gap-fill", number_word(t[9], notation), one_word);
  if (t[11] & 0x04) add_long_option(words, "--pad-to", std::to_string(uint64_t{origin} + amount * 16), one_word);
  if (t[11] & 0x08) add_long_option(words, "--max-size", number_word(amount * 64, notation), one_word);
  if (t[11] & 0x10) words->push_back(program == FUZZ_KELHEX ? "--linear" : "-q");
  if (t[11] & 0x80) words->push_back("--quiet");
  if (!lines) return;
  if (t[11] & 0x20) words->push_back("--skip-gap");
  if ((t[11] & 0x40) && records) {
    words->push_back("--no-start");
    add_long_option(words, "--record-length", number_word(t[10], notation), one_word);
  }
  if ((t[11] & 0x40) && program == FUZZ_KELVMEM) {
    uint32_t per_line = t[10] + ((t[14] & 0x10) ? 256u : 0u);
    add_long_option(words, "--words-per-line", number_word(per_line, notation), one_word);
  }
  if (t[11] & 0x80) add_long_option(words, "--line-end", "crlf", one_word);
}

// kelvmem's words: their width (t[0] bit 4), their byte order and the base.
void add_word_options(std::vector<std::string>* words, const uint8_t* t, uint32_t origin, int notation) {
  bool one_word = (t[11] & 0x80) != 0;
  uint32_t width = 1;
  if (t[0] & 0x10) {
    width = mapped_word_width(t[9], t[0] & 0x40);
    add_long_option(words, "--word-width", number_word(width, notation), one_word);
  }
  if ((width > 1) != ((t[14] & 0x04) != 0))
    add_long_option(words, "--word-endian", (t[14] & 0x02) ? "big" : "little", one_word);
  if (t[14] & 0x08) {
    uint64_t below = uint64_t{t[10]} * (width == 0 ? 1 : width);
    uint32_t base = origin >= below ? static_cast<uint32_t>(origin - below) : 0;
    add_long_option(words, "--base", number_word(base, notation), one_word);
  }
}

// kelcarray's array: static or not, and its name, given or the output's.
void add_array_options(std::vector<std::string>* words, const uint8_t* t) {
  static const char* const SYMBOLS[] = {"image", "_", "rom_0", "_Bool", "int", "9lives", "a-b", ""};
  bool one_word = (t[11] & 0x80) != 0;
  if (t[14] & 0x02) words->push_back("--static");
  if (t[14] & 0x04) add_long_option(words, "--symbol", SYMBOLS[(t[14] >> 3) & 7], one_word);
}

void add_step_options(std::vector<std::string>* words, const uint8_t* t, uint32_t origin, int notation) {
  static const char* const KINDS[] = {"", "crc32", "crc32-mpeg2", "crc16-ccitt", "crc16-xmodem", "sum8", "md5", ""};
  bool one_word = (t[11] & 0x80) != 0;
  if (int kind = t[12] & 7) add_long_option(words, "--checksum", KINDS[kind], one_word);
  if (t[12] & 0x08) add_long_option(words, "--checksum-endian", "big", one_word);
  if (t[12] & 0x10) add_long_option(words, "--checksum-at", number_word(origin + t[13] * 4u, notation), one_word);
  if (int group = (t[12] >> 5) & 3) add_long_option(words, "--reverse-bytes", std::to_string(1 << group), one_word);
  if (t[12] & 0x80) {
    add_long_option(words, "--interleave", std::to_string(2 + (t[13] & 3)), one_word);
    add_long_option(words, "--byte", std::to_string((t[13] >> 2) & 3), one_word);
    if (t[13] & 0x10) add_long_option(words, "--interleave-width", "2", one_word);
  }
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
  static const char* const NAMES[] = {"kelbin", "kelcom", "kelhex", "kelsrec", "kelvmem", "kelcarray"};
  static const program_desc* const PROGRAMS[] = {&KELBIN_PROGRAM,  &KELBIN_PROGRAM,  &KELHEX_PROGRAM,
                                                 &KELSREC_PROGRAM, &KELVMEM_PROGRAM, &KELCARRAY_PROGRAM};
  int program = PROGRAM_OF_INDEX[(t[0] & 3) | ((t[14] & 1) << 2)];
  int notation = ((t[0] >> 5) & 1) | ((t[0] >> 6) & 2);

  std::vector<std::string> words = {NAMES[program]};
  uint32_t origin = program == FUZZ_KELCOM ? 0x100 : 0;
  if (t[0] & 0x04) {
    origin = support_le_load(t + 1, 4);
    words.insert(words.end(), {"-o", number_word(origin, notation)});
  }
  if (t[0] & 0x08) {
    words.insert(words.end(), {"-p", number_word(mapped_alignment(support_le_load(t + 5, 4), t[0] & 0x40), notation)});
  }
  if ((t[0] & 0x10) && (program == FUZZ_KELBIN || program == FUZZ_KELCOM))
    words.insert(words.end(), {"-b", number_word(support_le_load(t + 9, 2), notation)});
  if ((t[0] & 0x10) && program == FUZZ_KELSREC) {
    add_long_option(&words, "--address-length", number_word(mapped_address_length(t[9], t[0] & 0x40), notation),
                    (t[11] & 0x80) != 0);
  }
  if (program == FUZZ_KELVMEM) add_word_options(&words, t, origin, notation);
  if (program == FUZZ_KELCARRAY) add_array_options(&words, t);
  add_image_options(&words, t, program, origin, notation);
  add_step_options(&words, t, origin, notation);
  words.push_back(input.path);
  words.push_back((t[11] & 1) ? "/dev/full" : output.path);

  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  program_run(*PROGRAMS[program], argc, argv.data());
  return 0;
}
