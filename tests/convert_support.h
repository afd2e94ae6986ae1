// Shared by the end-to-end tests of kelbin and kelhex: object descriptions
// for kelmk built from byte strings, and the programs' expected report lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "harness.h"

// The two converters, for tests that run each of them alike.
struct program_case {
  const char* name;
  const char* path;
};

inline const program_case PROGRAMS[] = {{"kelbin", KELBIN_PATH}, {"kelhex", KELHEX_PATH}};

// The names in a folder, to show that a run left nothing behind.
inline std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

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
