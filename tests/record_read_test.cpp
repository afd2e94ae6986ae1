// Reading Intel HEX and S-record files back into pieces: every refusal with
// its exact message, the pieces that good files give (in memory and through
// the scratch file), a file larger than the store's memory, and a pipe.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/record_read.h"
#include "harness.h"

namespace {

// Turns pairs of hex digits into bytes, so "0102" gives 01 02. An odd last digit would be dropped
// without a word, and a pair that starts with no hex digit makes std::stoi throw, so the table
// rows built through here keep to whole pairs. Malformed lines are written out as plain text
// instead.
std::vector<uint8_t> bytes_of(const std::string& digits) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) bytes.push_back(std::stoi(digits.substr(i, 2), nullptr, 16));
  return bytes;
}

// The reverse of bytes_of, in upper case. The lower case rows pass their text through lower_case
// afterwards.
std::string digits_of(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) text += {digits[b >> 4], digits[b & 0xF]};
  return text;
}

// An Intel HEX record with its count and checksum.
std::string hex_record(unsigned type, unsigned address, std::vector<uint8_t> bytes) {
  // The count is taken before the four header bytes go in, so it covers the data alone. The
  // address is cut to 16 bits, high byte first: type 0 at 0x1000 with 11223344 becomes 04 10 00 00
  // 11 22 33 44.
  bytes.insert(bytes.begin(), {static_cast<uint8_t>(bytes.size()), static_cast<uint8_t>(address >> 8),
                               static_cast<uint8_t>(address), static_cast<uint8_t>(type)});
  // The sum runs over count, address, type and data, so it must come after the header is in place.
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  // The two's complement of the sum's low byte, which brings the whole record to 0 modulo 256. The
  // bytes 04 10 00 00 11 22 33 44 sum to 0xBE and get 0x42; a low byte of 0 gives 0x100, which the
  // cast cuts to 00.
  bytes.push_back(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
  std::string record(1, ':');
  record += digits_of(bytes);
  return record;
}

// The same with the data as hex digits.
std::string hex_record(unsigned type, unsigned address, const std::string& data) {
  // A string of digits selects this overload, a byte vector the one above. An empty string gives a
  // record with count 00, as the end and empty data records need.
  return hex_record(type, address, bytes_of(data));
}

// An S-record with its count and checksum, the address as wide as its type
// has it; data as hex digits.
std::string s_record(unsigned type, uint64_t address, const std::string& data) {
  // Indexed by the record type, which must be 0 to 9. For S5 and S6 the address field carries the
  // count of data records, 2 and 3 bytes wide; S7, S8 and S9 carry a start address of 4, 3 and 2
  // bytes.
  static const unsigned address_bytes[10] = {2, 2, 3, 4, 2, 2, 3, 4, 3, 2};
  std::vector<uint8_t> bytes;
  // High byte first: i runs from the width less one down to 0, so type 2 with 0x123456 gives 12 34
  // 56. Address bits above the width are lost.
  for (unsigned i = address_bytes[type]; i-- > 0;) bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
  for (uint8_t b : bytes_of(data)) bytes.push_back(b);
  // Unlike the HEX count, this one covers the address, the data and the checksum still to come,
  // hence the 1. An S1 record with 4 data bytes has 2 + 4 + 1 = 07.
  bytes.insert(bytes.begin(), static_cast<uint8_t>(bytes.size() + 1));
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  // The ones' complement of the sum, where Intel HEX takes the two's complement. S9 with address 0
  // sums to 03 and gets FC.
  bytes.push_back(static_cast<uint8_t>(~sum));
  std::string record = {'S', static_cast<char>('0' + type)};
  record += digits_of(bytes);
  return record;
}

// Complete end records with good checksums, so that a row ending in one fails for the fault it
// names and not for its ending.
const std::string HEX_END = ":00000001FF";
// Its start address is 0, and the good cases that end with it expect start_record to stay false;
// the S7 and S8 rows with an address other than 0 expect true.
const std::string S9_END = "S9030000FC";

// Puts a line feed after each line, the last included. An empty string makes a blank line, which
// still counts in the line numbers of the messages.
std::string lines(const std::vector<std::string>& each) {
  std::string text;
  for (const std::string& line : each) text += line + "\n";
  return text;
}

// The search goes on behind the text just put in, so a path that itself holds the word is not
// replaced again. The word looked for must not be empty, or it would be found without end.
std::string replaced(std::string text, const std::string& what, const std::string& by) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size()))
    text.replace(at, what.size(), by);
  return text;
}

// The pieces as "ADDRESS:BYTES" each, the bytes read back from the store.
std::string pieces_text(const record_file& file) {
  // Reads through record_file_read, so the same text comes out whether the bytes are kept in
  // memory or in the scratch file, and the two can be held to one expected string. Pieces are
  // printed in the order the file lists them, which checks their sorting too.
  std::string text;
  uint64_t bytes = 0;
  for (const record_piece& p : file.pieces) {
    std::vector<uint8_t> held(static_cast<size_t>(p.length));
    EXPECT_TRUE(record_file_read("kelhex", file, p.stored_at, held.data(), held.size()));
    char address[16];
    // At least 8 digits, zero-filled, which is the full width of a 32-bit address: 0x10 prints as
    // "00000010:". The 16 characters leave room for the colon and the ending zero.
    std::snprintf(address, sizeof address, "%08llX:", static_cast<unsigned long long>(p.address));
    if (!text.empty()) text += ' ';
    text += address;
    text += digits_of(held);
    bytes += p.length;
  }
  // The total must be that of the pieces as they stand at the end. Bytes replaced by a later
  // record do not count twice: 01020304 with AABB laid over its middle is still 4.
  EXPECT_EQ(file.bytes, bytes);
  return text;
}

// A read's outcome together with what it wrote to stderr, so that a success can be checked for
// silence as well as a refusal for its message.
struct read_result {
  bool ok = false;
  std::string err;
};

// The record_file is the caller's, so a test can set store_in_memory_at_most before the read and
// look at the store after it.
read_result read_path(const std::string& path, record_format format, bool replace, record_file* out) {
  read_result r;
  r.err = captured_stderr([&] { r.ok = record_read("kelhex", path.c_str(), format, replace, out); });
  return r;
}

// Each call writes the same name "in" again, so cases can share one folder and the expected
// messages can be built from that one path.
read_result read_text_as_file(const temp_dir& dir, const std::string& text, record_format format, bool replace,
                              record_file* out) {
  write_file(dir.file("in"), text);
  return read_path(dir.file("in"), format, replace, out);
}

// --- refusals ----------------------------------------------------------------

struct refusal_case {
  // Names the row in the trace when a check fails; the reader does not see it.
  const char* what;
  record_format format;
  std::string text;
  std::string expected;  // FILE stands for the file's name
};

// Each row is one malformed file and the first message it must give. Records built by hex_record
// and s_record have a right count and checksum, so a wrong type, length or address is reached by
// the reader and not hidden by an earlier refusal.
std::vector<refusal_case> refusal_cases() {
  // Sixteen zero bytes. Put at 0xFFF8 they would end at 0x10008, 8 bytes past the 64 KiB window or
  // the last S1 address.
  const std::string sixteen(32, '0');
  // Longer than any record can be: an Intel HEX line has at most 1 + 2 * (255 + 5) = 521
  // characters, an S-record 2 + 2 * (255 + 1) = 514.
  const std::string too_long(700, '0');
  std::vector<std::string> five_s1;
  for (unsigned i = 0; i < 5; ++i) five_s1.push_back(s_record(1, i * 16, "AA"));
  std::vector<std::string> counted_wrong = five_s1;
  counted_wrong.insert(counted_wrong.end(), {s_record(5, 7, ""), S9_END});
  // Some rows also fix the order of the checks. The rows with count 0x10 over 12 zero bytes have a
  // wrong checksum too (00, not F0 or EF), yet the count must be named. An overlong line after the
  // end record is reported as a record after the end. In the byte-by-byte overlap, 0x12 and 0x13
  // fall in a gap and 0x10, 0x11 and 0x14 agree, so the first clash is 07 against 06 at 0x15.
  return {
      {"no colon", RECORD_INTEL_HEX, lines({"0400000001020304F2", HEX_END}), "FILE:1: not an Intel HEX record"},
      {"a character that is no hex digit", RECORD_INTEL_HEX, lines({":04000000010203G4F2", HEX_END}),
       "FILE:1: not an Intel HEX record"},
      {"an odd number of digits", RECORD_INTEL_HEX, lines({":0400000001020304F", HEX_END}),
       "FILE:1: not an Intel HEX record"},
      {"too short for its fields", RECORD_INTEL_HEX, lines({":00000001", HEX_END}), "FILE:1: not an Intel HEX record"},
      {"a line longer than any record", RECORD_INTEL_HEX, lines({hex_record(0, 0, "AA"), ":" + too_long, HEX_END}),
       "FILE:2: not an Intel HEX record"},
      {"blanks in front", RECORD_INTEL_HEX, lines({" " + HEX_END}), "FILE:1: not an Intel HEX record"},
      {"count above the bytes", RECORD_INTEL_HEX, lines({":10000000" + std::string(24, '0') + "00", HEX_END}),
       "FILE:1: the count 0x10 does not match the record's 12 bytes"},
      {"bad checksum", RECORD_INTEL_HEX, lines({"", ":0400000001020304F3", HEX_END}),
       "FILE:2: bad checksum 0xF3 (should be 0xF2)"},
      {"unknown type", RECORD_INTEL_HEX, lines({hex_record(0x06, 0, ""), HEX_END}), "FILE:1: unknown record type 06"},
      {"an end record with data", RECORD_INTEL_HEX, lines({hex_record(0x01, 0, "00")}),
       "FILE:1: a type 01 record holds 0 data bytes, not 1"},
      {"a linear base of 3 bytes", RECORD_INTEL_HEX, lines({hex_record(0x04, 0, "000000"), HEX_END}),
       "FILE:1: a type 04 record holds 2 data bytes, not 3"},
      {"a segment base of 1 byte", RECORD_INTEL_HEX, lines({hex_record(0x02, 0, "00"), HEX_END}),
       "FILE:1: a type 02 record holds 2 data bytes, not 1"},
      {"a start address of 2 bytes", RECORD_INTEL_HEX, lines({hex_record(0x05, 0, "0000"), HEX_END}),
       "FILE:1: a type 05 record holds 4 data bytes, not 2"},
      {"past the 64 KiB window", RECORD_INTEL_HEX, lines({hex_record(0, 0xFFF8, sixteen), HEX_END}),
       "FILE:1: the record's 16 bytes from 0x0000FFF8 run past the end of its 64 KiB window"},
      {"past the window of a linear base", RECORD_INTEL_HEX,
       lines({hex_record(0x04, 0, "0001"), hex_record(0, 0xFFF8, sixteen), HEX_END}),
       "FILE:2: the record's 16 bytes from 0x0001FFF8 run past the end of its 64 KiB window"},
      {"past the window of a segment base", RECORD_INTEL_HEX,
       lines({hex_record(0x02, 0, "F000"), hex_record(0, 0xFFF8, sixteen), HEX_END}),
       "FILE:2: the record's 16 bytes from 0x000FFFF8 run past the end of its 64 KiB window"},
      {"a record after the end record", RECORD_INTEL_HEX, lines({HEX_END, "", hex_record(0, 0, "AA")}),
       "FILE:3: a record after the end record"},
      {"text after the end record", RECORD_INTEL_HEX, lines({HEX_END, "junk"}),
       "FILE:2: a record after the end record"},
      {"a long line after the end record", RECORD_INTEL_HEX, lines({HEX_END, too_long}),
       "FILE:2: a record after the end record"},
      {"no end record", RECORD_INTEL_HEX, lines({hex_record(0, 0, "AA")}),
       "FILE: ends without its end record (01): cut short"},
      {"an empty Intel HEX file", RECORD_INTEL_HEX, "", "FILE: ends without its end record (01): cut short"},
      {"an overlap within one piece", RECORD_INTEL_HEX,
       lines({hex_record(0, 0x0FF0, "00"), hex_record(0, 0x1000, "11223344"), hex_record(0, 0x1004, "5566"),
              hex_record(0, 0x1002, "3399"), HEX_END}),
       "FILE:4: the record gives 0x99 at 0x00001003 where line 2 gave 0x44 (--overlap replace lets the later record "
       "win)"},
      {"an overlap names the record that gave the byte", RECORD_INTEL_HEX,
       lines(
           {hex_record(0, 0x1000, "11223344"), hex_record(0, 0x1004, "5566"), hex_record(0, 0x1003, "4466"), HEX_END}),
       "FILE:3: the record gives 0x66 at 0x00001004 where line 2 gave 0x55 (--overlap replace lets the later record "
       "win)"},
      {"an overlap across pieces, judged byte by byte", RECORD_INTEL_HEX,
       lines({hex_record(0, 0x10, "0102"), hex_record(0, 0x14, "0506"), hex_record(0, 0x10, "010203040507"), HEX_END}),
       "FILE:3: the record gives 0x07 at 0x00000015 where line 2 gave 0x06 (--overlap replace lets the later record "
       "win)"},
      {"an overlap under a base that changed since", RECORD_INTEL_HEX,
       lines({hex_record(0x04, 0, "0001"), hex_record(0, 0, "AA"), hex_record(0x04, 0, "0000"), hex_record(0, 0, "BB"),
              hex_record(0x04, 0, "0001"), hex_record(0, 0, "CC"), HEX_END}),
       "FILE:6: the record gives 0xCC at 0x00010000 where line 2 gave 0xAA (--overlap replace lets the later record "
       "win)"},

      {"no S", RECORD_S_RECORD, lines({"X107000001020304EE", S9_END}), "FILE:1: not an S-record"},
      {"a lower case s", RECORD_S_RECORD, lines({"s107000001020304EE", S9_END}), "FILE:1: not an S-record"},
      {"a type that is no digit", RECORD_S_RECORD, lines({"SA07000001020304EE", S9_END}), "FILE:1: not an S-record"},
      {"a character that is no hex digit", RECORD_S_RECORD, lines({"S107000001020X04EE", S9_END}),
       "FILE:1: not an S-record"},
      {"an odd number of digits", RECORD_S_RECORD, lines({"S107000001020304E", S9_END}), "FILE:1: not an S-record"},
      {"a count alone", RECORD_S_RECORD, lines({"S107", S9_END}), "FILE:1: not an S-record"},
      {"too short for its address", RECORD_S_RECORD, lines({"S10200FD", S9_END}), "FILE:1: not an S-record"},
      {"a line longer than any record", RECORD_S_RECORD, lines({"S1" + too_long, S9_END}), "FILE:1: not an S-record"},
      {"count above the bytes", RECORD_S_RECORD, lines({"S110" + std::string(24, '0'), S9_END}),
       "FILE:1: the count 0x10 does not match the record's 12 bytes"},
      {"bad checksum", RECORD_S_RECORD, lines({"S0030000FC", "S107000001020304EF", S9_END}),
       "FILE:2: bad checksum 0xEF (should be 0xEE)"},
      {"unknown type", RECORD_S_RECORD, lines({"S4030000FC", S9_END}), "FILE:1: unknown record type S4"},
      {"a count with data", RECORD_S_RECORD, lines({s_record(5, 0, "01"), S9_END}),
       "FILE:1: a type S5 record holds 0 data bytes, not 1"},
      {"past the last address of S1", RECORD_S_RECORD, lines({s_record(1, 0xFFF8, sixteen), S9_END}),
       "FILE:1: the record's 16 bytes from 0x0000FFF8 run past 0xFFFF, the last address of an S1 record"},
      {"past the last address of S2", RECORD_S_RECORD, lines({s_record(2, 0xFFFFF8, sixteen), "S804000000FB"}),
       "FILE:1: the record's 16 bytes from 0x00FFFFF8 run past 0xFFFFFF, the last address of an S2 record"},
      {"past the last address of S3", RECORD_S_RECORD, lines({s_record(3, 0xFFFFFFF8, sixteen), "S70500000000FA"}),
       "FILE:1: the record's 16 bytes from 0xFFFFFFF8 run past 0xFFFFFFFF, the last address of an S3 record"},
      {"an S5 count that is wrong", RECORD_S_RECORD, lines(counted_wrong),
       "FILE:6: the S5 record counts 7 data records, but 5 stand before it"},
      {"an S6 count that is wrong", RECORD_S_RECORD,
       lines({s_record(1, 0, "AA"), s_record(1, 1, "BB"), s_record(6, 3, ""), S9_END}),
       "FILE:3: the S6 record counts 3 data records, but 2 stand before it"},
      {"a record after the end record", RECORD_S_RECORD, lines({S9_END, s_record(1, 0, "AA")}),
       "FILE:2: a record after the end record"},
      {"no end record", RECORD_S_RECORD, lines({s_record(1, 0, "AA")}),
       "FILE: ends without its end record (S7, S8 or S9): cut short"},
      {"an empty S-record file", RECORD_S_RECORD, "", "FILE: ends without its end record (S7, S8 or S9): cut short"},
      {"an overlap", RECORD_S_RECORD,
       lines({s_record(3, 0x80001000, "11223344"), s_record(3, 0x80001004, "5566"), s_record(3, 0x80001003, "4466"),
              "S70500000000FA"}),
       "FILE:3: the record gives 0x66 at 0x80001004 where line 2 gave 0x55 (--overlap replace lets the later record "
       "win)"},
  };
}

// Runs each row twice into the same record_file, once from disk and once from memory, so the
// second run also shows that a refused read leaves the structure fit for another.
TEST(RecordRead, RefusesEachMalformedFileWithItsMessage) {
  temp_dir dir;
  for (const refusal_case& c : refusal_cases()) {
    SCOPED_TRACE(c.what);
    record_file file;
    read_result r = read_text_as_file(dir, c.text, c.format, false, &file);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "kelhex: " + replaced(c.expected, "FILE", dir.file("in")) + "\n");
    // A refusal must hand back nothing of what was read before the bad line, neither pieces nor
    // stored bytes nor an open scratch file.
    EXPECT_TRUE(file.pieces.empty());
    EXPECT_EQ(file.bytes, 0u);
    EXPECT_EQ(file.store.size, 0u);
    EXPECT_EQ(file.store.file, nullptr);
    // From memory the same, named as the caller names it.
    r.err = captured_stderr(
        [&] { r.ok = record_read_text("kelhex", "text", c.text.data(), c.text.size(), c.format, false, &file); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "kelhex: " + replaced(c.expected, "FILE", "text") + "\n");
  }
}

// The system's own error text follows the path. A folder has to be refused as such and not taken
// for an empty file, which would give the message about the missing end record.
TEST(RecordRead, NamesAFileThatCannotBeRead) {
  temp_dir dir;
  record_file file;
  read_result missing = read_path(dir.file("missing.hex"), RECORD_INTEL_HEX, false, &file);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.err, "kelhex: " + dir.file("missing.hex") + ": No such file or directory\n");
  read_result folder = read_path(dir.path(), RECORD_S_RECORD, false, &file);
  EXPECT_FALSE(folder.ok);
  EXPECT_EQ(folder.err, "kelhex: " + dir.path() + ": Is a directory\n");
}

// --- good files --------------------------------------------------------------

struct good_case {
  // Names the row in the trace, as in refusal_case.
  const char* what;
  record_format format;
  bool replace;
  std::string text;
  std::string expected_pieces;
  bool expected_start = false;
};

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, and char may be signed.
std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Each row gives the pieces in the form pieces_text prints. Rows that leave out the last field
// expect no start record.
std::vector<good_case> good_cases() {
  // A segment base counts 16 bytes a step: 0xFFFF * 16 + 0xFFF0 = 0x10FFE0, just above 1 MiB.
  // Pieces that touch may stay apart: AABB replacing the middle of 01020304 leaves 01, AABB and 04
  // as three. A record that continues the one before it joins its piece, even across a 64 KiB
  // window. A replacement that changes no byte must not split anything, so 05 at address 4 still
  // joins 01020304.
  return {
      {"sequential records are one piece", RECORD_INTEL_HEX, false,
       lines({hex_record(0, 0, "01020304"), hex_record(0, 4, "0506"), hex_record(0, 6, "0708"), HEX_END}),
       "00000000:0102030405060708"},
      {"a gap makes two pieces", RECORD_INTEL_HEX, false,
       lines({hex_record(0, 0, "0102"), hex_record(0, 0x10, "0304"), HEX_END}), "00000000:0102 00000010:0304"},
      {"a segment base", RECORD_INTEL_HEX, false,
       lines({hex_record(0x02, 0, "1000"), hex_record(0, 0x10, "AA"), hex_record(0x02, 0, "FFFF"),
              hex_record(0, 0xFFF0, "BB"), HEX_END}),
       "00010010:AA 0010FFE0:BB"},
      {"a linear base", RECORD_INTEL_HEX, false,
       lines({hex_record(0x04, 0, "0801"), hex_record(0, 0x0100, "AABB"), HEX_END}), "08010100:AABB"},
      {"records that go on across a 64 KiB window", RECORD_INTEL_HEX, false,
       lines({hex_record(0, 0xFFFE, "0102"), hex_record(0x04, 0, "0001"), hex_record(0, 0, "0304"), HEX_END}),
       "0000FFFE:01020304"},
      {"the last 64 KiB of 4 GiB", RECORD_INTEL_HEX, false,
       lines({hex_record(0x04, 0, "FFFF"), hex_record(0, 0xFFFE, "0102"), HEX_END}), "FFFFFFFE:0102"},
      {"lower case digits", RECORD_INTEL_HEX, false,
       lower_case(lines({hex_record(0x04, 0, "ABCD"), hex_record(0, 0xEF00, "ABCDEF"), HEX_END})), "ABCDEF00:ABCDEF"},
      {"CR LF, blank lines and no line end at the last", RECORD_INTEL_HEX, false,
       "\r\n" + hex_record(0, 0, "01") + "\r\n  \t\r\n\n" + hex_record(0, 1, "02") + " \r\n" + HEX_END + "\r\n\r\n \t",
       "00000000:0102"},
      {"a blank line longer than any record", RECORD_INTEL_HEX, false,
       lines({hex_record(0, 0, "01"), std::string(1000, ' '), HEX_END, std::string(70000, '\t')}), "00000000:01"},
      {"records out of order", RECORD_INTEL_HEX, false,
       lines({hex_record(0, 0x20, "05"), hex_record(0, 0x10, "03"), hex_record(0, 0x11, "04"), hex_record(0, 0, "01"),
              HEX_END}),
       "00000000:01 00000010:0304 00000020:05"},
      {"an overlap with the same bytes", RECORD_INTEL_HEX, false,
       lines({hex_record(0, 0, "01020304"), hex_record(0, 2, "03040506"), hex_record(0, 1, "02"), HEX_END}),
       "00000000:010203040506"},
      {"an overlap with the same bytes over a gap", RECORD_INTEL_HEX, false,
       lines({hex_record(0, 0x10, "0102"), hex_record(0, 0x14, "0506"), hex_record(0, 0x10, "010203040506"), HEX_END}),
       "00000010:0102 00000012:0304 00000014:0506"},
      {"replace: a later record inside an earlier one", RECORD_INTEL_HEX, true,
       lines({hex_record(0, 0, "01020304"), hex_record(0, 1, "AABB"), HEX_END}),
       "00000000:01 00000001:AABB 00000003:04"},
      {"replace: a later record over earlier ones", RECORD_INTEL_HEX, true,
       lines({hex_record(0, 2, "AA"), hex_record(0, 6, "BBCC"), hex_record(0, 0, "0102030405060708"),
              hex_record(0, 8, "09"), HEX_END}),
       "00000000:010203040506070809"},
      {"replace: a later record across two", RECORD_INTEL_HEX, true,
       lines({hex_record(0, 0, "0102"), hex_record(0, 0x10, "0304"), hex_record(0, 1, "AA"),
              hex_record(0, 0x0F, "BBCC"), HEX_END}),
       "00000000:01 00000001:AA 0000000F:BBCC 00000011:04"},
      {"replace: the same bytes change nothing", RECORD_INTEL_HEX, true,
       lines({hex_record(0, 0, "01020304"), hex_record(0, 1, "0203"), hex_record(0, 4, "05"), HEX_END}),
       "00000000:0102030405"},
      {"an empty data record", RECORD_INTEL_HEX, false, lines({hex_record(0, 0x1234, ""), HEX_END}), ""},
      {"the end record alone", RECORD_INTEL_HEX, false, lines({HEX_END}), ""},
      {"a start segment address", RECORD_INTEL_HEX, false,
       lines({hex_record(0x03, 0, "00000000"), hex_record(0, 0, "01"), HEX_END}), "00000000:01", true},
      {"a start linear address", RECORD_INTEL_HEX, false, lines({hex_record(0x05, 0, "00001000"), HEX_END}), "", true},

      {"a header, sequential S1 records and their count", RECORD_S_RECORD, false,
       lines({s_record(0, 0, "6869"), s_record(1, 0x1000, "0102"), s_record(1, 0x1002, "0304"), s_record(5, 2, ""),
              S9_END}),
       "00001000:01020304"},
      {"S2 and a start address", RECORD_S_RECORD, false,
       lines({s_record(2, 0x123456, "AA"), s_record(8, 0x123456, "")}), "00123456:AA", true},
      {"S3, a gap and an S6 count", RECORD_S_RECORD, false,
       lines({s_record(3, 0x80000000, "01"), s_record(3, 0x80000010, "02"), s_record(6, 2, ""),
              s_record(7, 0x80000000, "")}),
       "80000000:01 80000010:02", true},
      {"the top of the S3 range", RECORD_S_RECORD, false, lines({s_record(3, 0xFFFFFFFE, "0102"), S9_END}),
       "FFFFFFFE:0102"},
      {"lower case digits, CR LF and blank lines", RECORD_S_RECORD, false,
       "\r\nS" + lower_case(s_record(1, 0xABCD, "EF").substr(1)) + "\r\n\t\r\n" + S9_END + "\r\n", "0000ABCD:EF"},
      {"an overlap with the same bytes", RECORD_S_RECORD, false,
       lines({s_record(1, 0, "0102"), s_record(1, 1, "0203"), S9_END}), "00000000:010203"},
      {"replace", RECORD_S_RECORD, true, lines({s_record(1, 0, "010203"), s_record(1, 1, "AA"), S9_END}),
       "00000000:01 00000001:AA 00000002:03"},
      {"the end record alone", RECORD_S_RECORD, false, lines({S9_END}), ""},
  };
}

// Reads the stored bytes through pieces_text, so it must run before the file is released.
void expect_good(const good_case& c, const read_result& r, const record_file& file) {
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(pieces_text(file), c.expected_pieces);
  EXPECT_EQ(file.start_record, c.expected_start);
}

TEST(RecordRead, GivesThePiecesOfEachGoodFile) {
  temp_dir dir;
  for (const good_case& c : good_cases()) {
    SCOPED_TRACE(c.what);
    record_file file;
    // The file is passed by reference, so whichever argument is evaluated first, the checks inside
    // see it after the read has filled it.
    expect_good(c, read_text_as_file(dir, c.text, c.format, c.replace, &file), file);
    // With the default limit these few bytes stay in memory and no scratch file is opened.
    EXPECT_EQ(file.store.file, nullptr);
    record_file_release(&file);
    EXPECT_TRUE(file.pieces.empty());
  }
}

TEST(RecordRead, GivesTheSamePiecesThroughTheScratchFile) {
  temp_dir dir;
  for (const good_case& c : good_cases()) {
    SCOPED_TRACE(c.what);
    record_file file;
    // A limit of 0 sends even the first data byte to the scratch file. It has to be set before the
    // read.
    file.store_in_memory_at_most = 0;
    read_result r;
    r.err = captured_stderr(
        [&] { r.ok = record_read_text("kelhex", "text", c.text.data(), c.text.size(), c.format, c.replace, &file); });
    expect_good(c, r, file);
    // Rows without data, such as the end record alone, store nothing and must not open a scratch
    // file; the others must have one.
    EXPECT_EQ(file.store.file != nullptr, file.store.size != 0);
    EXPECT_TRUE(file.store.memory.empty());
  }
}

// --- the store ---------------------------------------------------------------

uint8_t pattern_byte(uint64_t i) { return static_cast<uint8_t>(i * 131 + (i >> 16)); }

TEST(RecordRead, KeepsAFileLargerThanTheMemoryStoreInTheScratchFile) {
  // 6 MiB, which must be more than the default memory limit, as the test expects a scratch file
  // without setting one. It is a whole number of records and of 64 KiB blocks, which the loops
  // below rely on.
  constexpr uint64_t SIZE = uint64_t{6} << 20;
  constexpr unsigned RECORD = 32;
  std::string text;
  // A record of 32 data bytes takes 1 + 2 * (4 + 32 + 1) = 75 characters and a line feed, 76 in
  // all. The 96 base records come on top and may make the string grow.
  text.reserve(SIZE / RECORD * 76);
  std::vector<uint8_t> record(RECORD);
  for (uint64_t at = 0; at < SIZE; at += RECORD) {
    // Data records carry 16 address bits, so each 64 KiB window needs a new linear base holding
    // the upper 16: at 0x50000 the base is 0005 and the record addresses start at 0000 again.
    if (at % 0x10000 == 0)
      text +=
          hex_record(0x04, 0, std::vector<uint8_t>{static_cast<uint8_t>(at >> 24), static_cast<uint8_t>(at >> 16)}) +
          "\n";
    // The pattern's second term adds the window's number. Without it the bytes would repeat every
    // 256 and each window would be alike, so a block read from the wrong window would go
    // unnoticed.
    for (unsigned i = 0; i < RECORD; ++i) record[i] = pattern_byte(at + i);
    text += hex_record(0, static_cast<unsigned>(at & 0xFFFF), record) + "\n";
  }
  text += HEX_END + "\n";

  temp_dir dir;
  record_file file;
  read_result r = read_text_as_file(dir, text, RECORD_INTEL_HEX, false, &file);
  ASSERT_TRUE(r.ok) << r.err;
  // The records follow each other without a gap through all 96 windows, so they must form a single
  // piece. An ASSERT, because the lines below index it.
  ASSERT_EQ(file.pieces.size(), 1u);
  EXPECT_EQ(file.pieces[0].address, 0u);
  EXPECT_EQ(file.pieces[0].length, SIZE);
  EXPECT_EQ(file.bytes, SIZE);
  EXPECT_NE(file.store.file, nullptr);
  // Once the scratch file is in use it holds all the bytes, the early ones included; none may stay
  // behind in memory.
  EXPECT_TRUE(file.store.memory.empty());
  // Read in blocks of 64 KiB, so many reads at different offsets are tried. SIZE is 96 blocks
  // exactly, and the last read ends at the end of the store.
  std::vector<uint8_t> block(0x10000);
  uint64_t wrong = 0;
  for (uint64_t at = 0; at < SIZE; at += block.size()) {
    ASSERT_TRUE(record_file_read("kelhex", file, file.pieces[0].stored_at + at, block.data(), block.size()));
    // Differences are counted and checked once at the end, rather than with a check for each of
    // the 6 million bytes.
    for (size_t i = 0; i < block.size(); ++i) wrong += block[i] != pattern_byte(at + i);
  }
  EXPECT_EQ(wrong, 0u);
  record_file_release(&file);
  EXPECT_EQ(file.store.file, nullptr);
}

// The store holds 2 bytes, and 2 bytes from offset 1 would end at 3. The start alone is within the
// store, so the check has to take in the length too.
TEST(RecordRead, RefusesAReadPastTheStore) {
  const std::string text = lines({hex_record(0, 0, "0102"), HEX_END});
  record_file file;
  ASSERT_TRUE(record_read_text("kelhex", "in.hex", text.data(), text.size(), RECORD_INTEL_HEX, false, &file));
  uint8_t buffer[4];
  // Starts as true, so that the false below can come from nothing but the call.
  bool ok = true;
  std::string err = captured_stderr([&] { ok = record_file_read("kelhex", file, 1, buffer, 2); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "kelhex: in.hex: asked for 2 decoded bytes from 1, but 2 are kept\n");
}

#ifndef _WIN32
// The lowest descriptor free now: the one the next open gets.
int next_descriptor() {
  // POSIX gives open the lowest free number. A descriptor leaked between two calls takes that
  // number and makes the second result differ. The comparison holds as long as no other thread
  // opens or closes files meanwhile.
  int fd = open("/dev/null", O_RDONLY);
  close(fd);
  return fd;
}

// TMPDIR set for the scope, as it was again after.
struct tmpdir_as {
  // The value is copied, since the pointer getenv returns may no longer hold once setenv has run.
  std::string old;
  // Tells a TMPDIR that was unset from one that was empty, so the destructor can remove it again
  // instead of leaving an empty one.
  bool had = false;
  explicit tmpdir_as(const std::string& folder) {
    const char* value = std::getenv("TMPDIR");
    had = value != nullptr;
    if (had) old = value;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~tmpdir_as() {
    if (had)
      setenv("TMPDIR", old.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
};
#endif

TEST(RecordRead, NamesTheFolderWhereNoScratchFileCanBeMade) {
  // The body is also left out of the Windows build, because next_descriptor and tmpdir_as are not
  // defined there.
  SKIP_ON_WINDOWS("the scratch file's folder is not taken from TMPDIR there");
#ifndef _WIN32
  temp_dir dir;
  const std::string text = lines({hex_record(0, 0, "0102"), HEX_END});
  write_file(dir.file("in.hex"), text);
  // Named but never created, so making a file in it must fail.
  const std::string missing = dir.file("no-such-folder");
  record_file file;
  // One byte may stay in memory and the file has two, so the read is forced to ask for a scratch
  // file.
  file.store_in_memory_at_most = 1;
  int before = next_descriptor();
  read_result r;
  {
    // In a scope of its own, so TMPDIR is back as it was before the checks run. The test's folder
    // and the input were made earlier and do not depend on it.
    tmpdir_as scratch(missing);
    r = read_path(dir.file("in.hex"), RECORD_INTEL_HEX, false, &file);
  }
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "kelhex: " + dir.file("in.hex") + ": cannot keep the decoded bytes in " + missing +
                       ": No such file or directory\n");
  // The refusal comes while the input is being read, so this shows that the input too was closed.
  EXPECT_EQ(next_descriptor(), before);
#endif
}

TEST(RecordRead, LeavesNothingOpenAfterARefusal) {
  SKIP_ON_WINDOWS("descriptors are counted the POSIX way");
#ifndef _WIN32
  temp_dir dir;
  const std::string text =
      lines({hex_record(0, 0, "0102"), hex_record(0, 2, "0304"), hex_record(0, 1, "0205"), HEX_END});
  record_file file;
  // Sends the first bytes to the scratch file, so one is in use when the clash is found.
  file.store_in_memory_at_most = 0;
  int before = next_descriptor();
  read_result r = read_text_as_file(dir, text, RECORD_INTEL_HEX, false, &file);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "kelhex: " + dir.file("in") +
                       ":3: the record gives 0x05 at 0x00000002 where line 2 gave 0x03 (--overlap replace lets the "
                       "later record win)\n");
  EXPECT_EQ(next_descriptor(), before);
  EXPECT_EQ(file.store.file, nullptr);
  // The limit is the caller's setting and not a result of the read, so clearing after a refusal
  // must leave it alone.
  EXPECT_EQ(file.store_in_memory_at_most, 0u);
#endif
}

// --- a pipe ------------------------------------------------------------------

TEST(RecordRead, ReadsAPipe) {
  SKIP_ON_WINDOWS("no FIFOs");
#ifndef _WIN32
  temp_dir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct pipe_case {
    std::string text;
    bool ok;
    std::string expected;
  };
  const pipe_case cases[] = {
      {lines({s_record(1, 0x10, "0102"), s_record(1, 0x12, "03"), S9_END}), true, "00000010:010203"},
      // The earlier line is found by reading what the pipe gave once more.
      {lines({s_record(1, 0x10, "0102"), "", s_record(1, 0x11, "03"), S9_END}), false,
       "kelhex: " + fifo +
           ":3: the record gives 0x03 at 0x00000011 where line 1 gave 0x02 (--overlap replace lets the later record "
           "win)\n"},
  };
  for (const pipe_case& c : cases) {
    // Opening a FIFO blocks until the other end is opened as well, so writing and reading in one
    // thread would hang. The writer therefore runs beside the read.
    std::thread writer([&] { write_file(fifo, c.text); });
    record_file file;
    read_result r = read_path(fifo, RECORD_S_RECORD, false, &file);
    // Joined before the next case, since the thread uses this round's text by reference and a
    // second writer on the same FIFO could mix its lines in.
    writer.join();
    EXPECT_EQ(r.ok, c.ok);
    // A good case compares the pieces, a refused one the message. The pieces are read back only
    // where success is expected.
    EXPECT_EQ(c.ok ? pieces_text(file) : r.err, c.expected);
  }
#endif
}

}  // namespace
