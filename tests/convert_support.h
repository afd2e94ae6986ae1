// Shared by the end-to-end tests of the converters (kelbin, kelcom, kelhex,
// kelsrec): object descriptions for kelmk built from byte strings, the
// programs' expected report lines, their runs in a test's folder and their
// options, and the HEX and S-record files taken apart and read back by the
// independent readers (srec_cat, objcopy, python's intelhex).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

// The converters, one of each writer, for tests that run each of them alike.
// kelcarray names its array after the output file unless --symbol names it:
// it gets one, so that its images compare alike whatever file they go to.
struct program_case {
  const char* name;
  const char* path;
  const char* option = nullptr;  // a word every run of it takes first, or null

  std::vector<std::string> words(std::vector<std::string> args) const {
    if (option != nullptr) args.insert(args.begin(), option);
    return args;
  }
};

inline const program_case PROGRAMS[] = {{"kelbin", KELBIN_PATH},
                                        {"kelhex", KELHEX_PATH},
                                        {"kelsrec", KELSREC_PATH},
                                        {"kelvmem", KELVMEM_PATH},
                                        {"kelcarray", KELCARRAY_PATH, "--symbol=image"}};

// The names in a folder, to show that a run left nothing behind.
inline std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The header record that exports _main at the code's first byte.
inline const std::string MAIN_AT_0 = "export symbol_segment=0 symbol_offset=0 symbol=\"_main\"\n";

// Content lines for kelmk: the bytes as hex pairs, 32 to a line.
inline std::string content_lines(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    text += (i % 32 == 0) ? "  " : " ";
    text += digits[b >> 4];
    text += digits[b & 0xF];
    if (i % 32 == 31 || i + 1 == bytes.size()) text += '\n';
  }
  return text;
}

// A description with the given header record lines, code and data.
inline std::string describe(const std::string& records, const std::string& code, const std::string& data) {
  return records + "segment type=1 number=0\n" + content_lines(code) + "segment type=2 number=1\n" +
         content_lines(data);
}

// Bytes that differ from their neighbours, so that a misplaced run shows.
inline std::string pattern_bytes(size_t length, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(length, '\0');
  for (auto& b : bytes) b = static_cast<char>(generator() & 0xFF);
  return bytes;
}

inline std::string report_lines(const std::string& input, uint32_t origin, int32_t align, uint32_t code_base,
                                uint32_t data_base, uint32_t bss_base) {
  char text[256];
  std::snprintf(text, sizeof text, "relocating %s: origin=%x, align=%d\ncode: %08x\ndata: %08x\nbss:  %08x\n",
                input.c_str(), origin, align, code_base, data_base, bss_base);
  return text;
}

// kelhex's warning on standard error where its segment records, which count
// from (origin >> 16) * 16, do not place the image at an origin of 64 KiB or
// more; empty where they do, or with --linear.
inline std::string segment_origin_warning(uint32_t origin, bool linear) {
  if (linear || origin < 0x10000) return "";
  char text[160];
  std::snprintf(text, sizeof text,
                "kelhex: warning: the records place the image at 0x%08x, not at the origin 0x%08x (--linear places "
                "it there)\n",
                (origin >> 16) * 16, origin);
  return text;
}

// A program run in a test's folder, with time for a large image or a reader.
inline run_result run_in(const temp_dir& dir, const std::string& program, const std::vector<std::string>& args) {
  return run_program(program, args, {.timeout_seconds = 60, .working_directory = dir.path()});
}

// The options, then the input and the output, as the converters take them.
inline std::vector<std::string> with_files(std::vector<std::string> options, const std::string& input,
                                           const std::string& output) {
  options.insert(options.end(), {input, output});
  return options;
}

// A number as the command line writes it (decimal, 0x hex or 0 octal).
inline uint64_t number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }

// Whether the options name `name`, alone or as name=value.
inline bool has_option(const std::vector<std::string>& options, const std::string& name) {
  for (const std::string& o : options) {
    if (o == name || o.starts_with(name + "=")) return true;
  }
  return false;
}

// The value of `name` (as "name value" or "name=value"), or `otherwise`.
inline std::string option_value(const std::vector<std::string>& options, const std::string& name,
                                const char* otherwise) {
  for (size_t i = 0; i < options.size(); ++i) {
    if (options[i] == name && i + 1 < options.size()) return options[i + 1];
    if (options[i].starts_with(name + "=")) return options[i].substr(name.size() + 1);
  }
  return otherwise;
}

// The lines of a record file whose line ends must all be `line_end`, each
// without its end and with no other CR or LF in it.
inline std::vector<std::string> record_lines(const std::string& text, const std::string& line_end) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(line_end, start);
    EXPECT_NE(end, std::string::npos) << "no line end after " << text.substr(start);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(lines.back().find_first_of("\r\n"), std::string::npos) << lines.back();
    start = end + line_end.size();
  }
  return lines;
}

// A record of a HEX or S-record file: its type (a HEX record's number, an
// S-record's digit as a character), its address and its count of data bytes.
struct text_record {
  int type;
  uint64_t address;
  unsigned data_bytes;
};

// Every record of a HEX text, with its 16-bit address.
inline std::vector<text_record> hex_records_of(const std::string& hex, const std::string& line_end) {
  std::vector<text_record> records;
  for (const std::string& line : record_lines(hex, line_end)) {
    records.push_back({std::stoi(line.substr(7, 2), nullptr, 16), std::stoull(line.substr(3, 4), nullptr, 16),
                       static_cast<unsigned>(std::stoul(line.substr(1, 2), nullptr, 16))});
  }
  return records;
}

// Every S-record's type, address and data length; checks each checksum.
inline std::vector<text_record> srec_records_of(const std::string& text, const std::string& line_end) {
  std::vector<text_record> records;
  for (const std::string& line : record_lines(text, line_end)) {
    if (line.size() < 4 || line[0] != 'S') {
      ADD_FAILURE() << "not a record: " << line;
      break;
    }
    std::vector<unsigned> bytes;
    for (size_t i = 2; i + 1 < line.size(); i += 2) bytes.push_back(std::stoul(line.substr(i, 2), nullptr, 16));
    unsigned sum = 0;
    for (unsigned b : bytes) sum += b;
    EXPECT_EQ(sum & 0xFF, 0xFFu) << "checksum of " << line;
    EXPECT_EQ(bytes.size(), bytes[0] + 1u) << line;
    unsigned address_bytes = line[1] == '2' || line[1] == '8' ? 3 : line[1] == '3' || line[1] == '7' ? 4 : 2;
    if (line[1] == '6') address_bytes = 3;
    uint64_t address = 0;
    for (unsigned i = 1; i <= address_bytes; ++i) address = address << 8 | bytes[i];
    records.push_back({line[1], address, bytes[0] - address_bytes - 1});
  }
  return records;
}

// The bytes an independent reader makes of a HEX file (a name ending in
// .hex) or an S-record file (any other) from `base` on, holes as zeros.
// srec_cat and objcopy read both, "intelhex" (python's) HEX only. objcopy's
// binary begins at the lowest address a record fills, whatever the base.
inline std::string read_back(const temp_dir& dir, const std::string& reader, const std::string& file, uint64_t base) {
  const bool intel = file.ends_with(".hex");
  run_result r;
  if (reader == "srec_cat") {
    std::vector<std::string> args = {file};
    if (intel) args.push_back("-intel");
    if (base != 0) args.insert(args.end(), {"-offset", std::string(1, '-').append(std::to_string(base))});
    args.insert(args.end(), {"-o", "back.bin", "-binary"});
    r = run_in(dir, "/usr/bin/srec_cat", args);
  } else if (reader == "objcopy") {
    r = run_in(dir, "/usr/bin/objcopy", {"-I", intel ? "ihex" : "srec", "-O", "binary", file, "back.bin"});
  } else {
    r = run_in(dir, "/usr/bin/python3",
               {"-c",
                "import sys\nfrom intelhex import IntelHex\nh = IntelHex(sys.argv[1])\nh.padding = 0\n"
                "open(sys.argv[2], 'wb').write(h.tobinstr(start=int(sys.argv[3])))\n",
                file, "back.bin", std::to_string(base)});
  }
  EXPECT_EQ(r.status, 0) << reader << ": " << r.err;
  return read_file(dir.file("back.bin"));
}
