// Reading an Intel HEX or Motorola S-record file back into bytes at
// addresses, for the images that take another file's data records in.
//
//   record_file f;
//   if (!record_read(program, name, RECORD_INTEL_HEX, replace, &f)) return 1;   // reported
//   for (const record_piece& p : f.pieces) ... record_file_read(program, f, p.stored_at, buffer, n) ...
//   record_file_release(&f);
//
// Every line is checked as the format defines it (digits, count, checksum,
// type, the record's address range, the S5/S6 count, the end record, only
// blank lines behind it); the first line that is not so ends the read with
// one message naming the file and the line.
//
// Memory grows with the stretches the file gives, not with its bytes: a
// record that continues the one before it (the next address, the next
// place in the store) extends that record's piece, so that a file of
// sequential records is one piece however long. The decoded bytes are
// appended to a store in memory while it is small, then to a scratch file
// that only this process holds. A record that runs out of order starts a
// piece of its own, even where its addresses adjoin another piece's.
//
// A record may give addresses again that earlier records gave. Where the
// bytes are the same nothing changes; where they differ the read is refused
// with both lines, unless `replace`: then the later record wins, its bytes
// are stored anew and the earlier pieces are cut around them. Only the
// refusal needs the earlier line, so no line is kept per record: the file is
// read a second time from its start to find it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

enum record_format : uint8_t { RECORD_INTEL_HEX, RECORD_S_RECORD };

// A stretch of a file's bytes at rising addresses; its bytes lie in the store from stored_at on.
struct record_piece {
  uint64_t address = 0;
  uint64_t length = 0;
  uint64_t stored_at = 0;
};

struct record_file_closer {
  void operator()(FILE* file) const { std::fclose(file); }
};

// The decoded bytes in the order they were decoded: in memory, or once they
// outgrew it, all of them in the scratch file.
struct record_store {
  std::vector<uint8_t> memory;
  std::unique_ptr<FILE, record_file_closer> file;
  std::string folder;  // of the scratch file, for messages
  uint64_t size = 0;
  bool read_since_write = false;  // the file's position is not at its end
  // Bytes for the file not yet written: records are short, and one write
  // of many of them costs far less than a write each.
  std::vector<uint8_t> pending;
};

// What the store keeps in memory at most before it moves to a scratch file.
inline constexpr uint64_t RECORD_STORE_IN_MEMORY = uint64_t{4} << 20;

struct record_file {
  std::vector<record_piece> pieces;  // sorted by address, disjoint, none empty
  uint64_t bytes = 0;                // the pieces' lengths summed
  bool start_record = false;  // the file had a start address (HEX 03 or 05; S7/S8/S9 with an address other than 0)
  std::string name;           // as given, for record_file_read's messages
  record_store store;
  // Set before the read to move to the scratch file earlier (the fuzz
  // targets do, so that small inputs take that way too); the read and
  // record_file_release keep it.
  uint64_t store_in_memory_at_most = RECORD_STORE_IN_MEMORY;
};

// Reads and decodes the file `name` (a regular file, or a pipe); false after the message on standard error, with
// nothing left open or allocated.
bool record_read(const char* program, const char* name, record_format format, bool replace, record_file* out);
// The same from bytes in memory (`name` is only for messages).
bool record_read_text(const char* program, const char* name, const char* text, size_t size, record_format format,
                      bool replace, record_file* out);
// n decoded bytes from store offset `at` into buffer; false after a message naming the file (a scratch file's read
// failed).
bool record_file_read(const char* program, const record_file& file, uint64_t at, uint8_t* buffer, size_t n);
// Gives up the pieces and the store (the scratch file is closed); the file can be read into again.
void record_file_release(record_file* file);
