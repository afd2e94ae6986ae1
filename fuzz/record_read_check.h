// What the fuzz targets of the Intel HEX and S-record readers check on any
// bytes read as a file of one format:
//   - accepted pieces are sorted, disjoint, not empty, below 4 GiB, summed
//     in `bytes`, and their bytes read back from the store;
//   - a file accepted without --overlap replace is accepted with it, as the
//     very same pieces (replace only decides conflicting overlaps);
//   - read from a file, with every byte kept in the scratch file, the input
//     is judged as from memory and gives the same bytes at the same
//     addresses;
//   - the bytes accepted, written out again as records of the format, read
//     back as the same bytes at the same addresses.
// Anything else is a finding (the target aborts).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/record_read.h"
#include "scratch_file.h"

namespace record_read_check {

[[noreturn]] inline void finding(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The bytes at their addresses, adjoining pieces joined, so that files that
// place the same bytes compare equal however they were cut into pieces.
using stretches = std::vector<std::pair<uint64_t, std::vector<uint8_t>>>;

inline stretches contents(const record_file& file) {
  stretches out;
  uint64_t summed = 0;
  uint64_t end = 0;
  for (const record_piece& p : file.pieces) {
    if (p.length == 0) finding("an empty piece");
    if (!out.empty() && p.address < end) finding("pieces out of order or overlapping");
    if (p.address + p.length > uint64_t{1} << 32) finding("a piece past 4 GiB");
    if (p.stored_at + p.length > file.store.size) finding("a piece past the store");
    std::vector<uint8_t> held(static_cast<size_t>(p.length));
    if (!record_file_read("fuzz", file, p.stored_at, held.data(), held.size())) finding("the store cannot be read");
    if (out.empty() || p.address != end) out.push_back({p.address, {}});
    out.back().second.insert(out.back().second.end(), held.begin(), held.end());
    summed += p.length;
    end = p.address + p.length;
  }
  if (summed != file.bytes) finding("bytes is not the pieces' lengths summed");
  return out;
}

inline bool same_pieces(const record_file& a, const record_file& b) {
  if (a.pieces.size() != b.pieces.size()) return false;
  for (size_t i = 0; i < a.pieces.size(); ++i) {
    const record_piece &x = a.pieces[i], &y = b.pieces[i];
    if (x.address != y.address || x.length != y.length || x.stored_at != y.stored_at) return false;
  }
  return true;
}

inline void put_byte(std::string* line, unsigned byte, unsigned* sum) {
  static const char digits[] = "0123456789ABCDEF";
  *line += digits[byte >> 4 & 0xF];
  *line += digits[byte & 0xF];
  *sum += byte;
}

// The bytes as Intel HEX: a linear base (04) where the upper 16 bits
// change, data records of up to 16 bytes inside their 64 KiB window.
inline std::string as_intel_hex(const stretches& s) {
  std::string text;
  auto record = [&](unsigned type, unsigned address, const uint8_t* data, unsigned n) {
    unsigned sum = 0;
    text += ':';
    put_byte(&text, n, &sum);
    put_byte(&text, address >> 8 & 0xFF, &sum);
    put_byte(&text, address & 0xFF, &sum);
    put_byte(&text, type, &sum);
    for (unsigned i = 0; i < n; ++i) put_byte(&text, data[i], &sum);
    put_byte(&text, (0x100 - (sum & 0xFF)) & 0xFF, &sum);
    text += '\n';
  };
  uint64_t base = 0;
  for (const auto& [address, bytes] : s) {
    for (size_t done = 0; done < bytes.size();) {
      uint64_t at = address + done;
      if (at >> 16 != base >> 16) {
        base = at & ~uint64_t{0xFFFF};
        const uint8_t value[2] = {static_cast<uint8_t>(base >> 24), static_cast<uint8_t>(base >> 16)};
        record(0x04, 0, value, 2);
      }
      uint64_t room = 0x10000 - (at & 0xFFFF);
      auto n = static_cast<unsigned>(std::min<uint64_t>({16, bytes.size() - done, room}));
      record(0x00, static_cast<unsigned>(at & 0xFFFF), bytes.data() + done, n);
      done += n;
    }
  }
  return text + ":00000001FF\n";
}

// The bytes as S3 records of up to 16 bytes, with an S7 end.
inline std::string as_s_records(const stretches& s) {
  std::string text;
  for (const auto& [address, bytes] : s) {
    for (size_t done = 0; done < bytes.size();) {
      uint64_t at = address + done;
      auto n = static_cast<unsigned>(std::min<uint64_t>(16, bytes.size() - done));
      unsigned sum = 0;
      text += "S3";
      put_byte(&text, n + 5, &sum);
      for (int shift = 24; shift >= 0; shift -= 8) put_byte(&text, static_cast<unsigned>(at >> shift & 0xFF), &sum);
      for (unsigned i = 0; i < n; ++i) put_byte(&text, bytes[done + i], &sum);
      put_byte(&text, ~sum & 0xFF, &sum);
      text += '\n';
      done += n;
    }
  }
  return text + "S70500000000FA\n";
}

inline void check(const uint8_t* data, size_t size, record_format format) {
  const char* text = reinterpret_cast<const char*>(data);
  record_file kept, replaced;
  bool kept_ok = record_read_text("fuzz", "input", text, size, format, false, &kept);
  bool replaced_ok = record_read_text("fuzz", "input", text, size, format, true, &replaced);
  stretches replaced_bytes = replaced_ok ? contents(replaced) : stretches{};
  if (kept_ok) contents(kept);
  if (kept_ok && !replaced_ok) finding("accepted as it is, refused with --overlap replace");
  if (kept_ok && !same_pieces(kept, replaced)) finding("--overlap replace changed a file without conflicts");
  if (!replaced_ok && (!kept.pieces.empty() || kept.store.size != 0 || replaced.store.size != 0))
    finding("a refused read left pieces or stored bytes");

  static scratch_file file("/tmp/fuzz_record_read_XXXXXX");
  if (file.ready && scratch_write(file.path, data, size)) {
    record_file streamed;
    streamed.store_in_memory_at_most = 0;
    bool streamed_ok = record_read("fuzz", file.path, format, true, &streamed);
    if (streamed_ok != replaced_ok) finding("read from a file, the input is judged otherwise");
    if (streamed_ok && contents(streamed) != replaced_bytes) finding("read from a file, the input gives other bytes");
  }

  if (!replaced_ok) return;
  std::string written = format == RECORD_INTEL_HEX ? as_intel_hex(replaced_bytes) : as_s_records(replaced_bytes);
  record_file again;
  if (!record_read_text("fuzz", "written", written.data(), written.size(), format, false, &again))
    finding("the bytes written out as records are refused");
  if (contents(again) != replaced_bytes) finding("the bytes written out as records read back as others");
}

}  // namespace record_read_check
