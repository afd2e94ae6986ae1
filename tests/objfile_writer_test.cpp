// Header builder and chain writer: the bytes they produce, block by block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "objfile/reader.h"
#include "objfile/writer.h"
#include "record_text.h"

namespace {

using bytes = std::vector<uint8_t>;

// Walks the next links and copies just the used bytes of each block, so the unfilled end of a
// block never shows up in a comparison. A null chain gives an empty vector.
bytes chain_content(const chain_block* first) {
  bytes out;
  for (const chain_block* b = first; b; b = b->next) out.insert(out.end(), b->bytes, b->bytes + b->used);
  return out;
}

// What header_write puts on a stream.
bytes written_header(const header_builder* h) {
  std::string text = written_by([&](FILE* stream) { EXPECT_EQ(header_write(stream, h), 0); });
  return bytes(text.begin(), text.end());
}

// Built by shifts rather than by copying memory, so the expected bytes are the same on a host of
// either byte order: 0x12345678 gives 78 56 34 12.
bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The expected 14 bytes: six signature characters, then the object length and the header length,
// four bytes each and in that order.
bytes file_header(uint32_t object_length, uint32_t header_length) {
  bytes out = {'K', 'E', 'L', 'M', 'O', '2'};
  bytes o = le32(object_length), l = le32(header_length);
  out.insert(out.end(), o.begin(), o.end());
  out.insert(out.end(), l.begin(), l.end());
  return out;
}

// Value-initialises the record, so fields a test does not set are zero rather than leftover stack
// bytes. The length byte is the caller's claim and is not derived from the fields.
header_record record_of_type(uint8_t type, uint8_t record_length) {
  header_record r{};
  r.type = type;
  r.record_length = record_length;
  return r;
}

// Lets a failed ASSERT return from a test early and still free the builder together with its
// chain.
struct builder_deleter {
  void operator()(header_builder* h) const { header_free(h); }
};
using builder_ptr = std::unique_ptr<header_builder, builder_deleter>;

// EXPECT and not ASSERT, because googletest's ASSERT macros need a function returning void. A null
// builder is therefore reported here but still handed back to the test.
builder_ptr new_builder() {
  builder_ptr h(header_new());
  EXPECT_NE(h, nullptr);
  return h;
}

TEST(HeaderWrite, FreshBuilderGivesTheBareFileHeader) {
  builder_ptr h = new_builder();
  EXPECT_EQ(h->segment_count, 0);
  EXPECT_EQ(h->segment_bytes, 0);
  // The object length counts the file header itself, so with no records and no segments it is 14,
  // while the header length is 0.
  EXPECT_EQ(written_header(h.get()), file_header(14, 0));
}

TEST(HeaderWrite, AnnouncedSegmentsCountInObjectLength) {
  builder_ptr h = new_builder();
  EXPECT_EQ(header_add_segment(h.get(), 100), 0);
  EXPECT_EQ(header_add_segment(h.get(), 20), 0);
  // Each announced segment adds its content plus 10 bytes: 14 + (100 + 10) + (20 + 10) = 154.
  // Segments leave the header length alone.
  EXPECT_EQ(written_header(h.get()), file_header(154, 0));
}

TEST(HeaderWrite, RecordsFollowTheFileHeaderAndCountInBothLengths) {
  builder_ptr h = new_builder();
  header_record bss = record_of_type(OBJ_REC_BSS, 4);
  bss.bss_size = 0x10;
  ASSERT_EQ(header_add_record(h.get(), &bss), 0);
  header_add_segment(h.get(), 3);
  // The record takes 6 bytes (type, length, four bytes of size), the segment 3 + 10 and the file
  // header 14, hence 33 in all. The header length counts the records only.
  bytes expected = file_header(6 + 3 + 10 + 14, 6);
  expected.insert(expected.end(), {0x05, 0x04, 0x10, 0x00, 0x00, 0x00});
  EXPECT_EQ(written_header(h.get()), expected);
  // Writing changes nothing: a second write is the same.
  EXPECT_EQ(written_header(h.get()), expected);
}

struct record_case {
  const char* name;
  header_record record;
  bytes appended;
  int result;
};

// The record length 8 covers what follows the type and length bytes: segment 1, offset 4, width 1,
// target 2.
header_record relocation(uint8_t type, uint8_t segment, int32_t offset, uint8_t width, uint16_t target) {
  header_record r = record_of_type(type, 8);
  r.patch_segment = segment;
  r.patch_offset = offset;
  r.patch_width = width;
  r.target_segment = target;
  return r;
}

// Six fixed bytes (attributes, segment, four of offset), then the symbol and its NUL: "_main"
// gives 6 + 5 + 1 = 12, the 0x0C in the table. strcpy does not check bounds, so the symbol must
// fit its field.
header_record export_record(const char* symbol, int32_t offset) {
  header_record r = record_of_type(OBJ_REC_EXPORT, static_cast<uint8_t>(6 + std::strlen(symbol) + 1));
  r.attributes = 0x80;
  r.symbol_segment = 1;
  r.symbol_offset = offset;
  std::strcpy(r.symbol, symbol);
  return r;
}

// Three fixed bytes, the attributes and a 16-bit number, come before the symbol and its NUL: "ab"
// gives 3 + 2 + 1 = 6.
header_record numbered(uint8_t type, uint16_t number, const char* symbol) {
  header_record r = record_of_type(type, static_cast<uint8_t>(3 + std::strlen(symbol) + 1));
  r.attributes = 7;
  r.number = number;
  std::strcpy(r.symbol, symbol);
  return r;
}

// The text and its NUL are the whole content, so an empty name still has length 1.
header_record long_name(uint8_t type, const char* text) {
  header_record r = record_of_type(type, static_cast<uint8_t>(std::strlen(text) + 1));
  std::strcpy(r.string, text);
  return r;
}

// The length is passed apart from the content; the two have to agree for the table's expected
// bytes to hold, and the content must fit the record's array.
header_record raw(uint8_t record_length, bytes content) {
  header_record r = record_of_type(OBJ_REC_RAW, record_length);
  std::copy(content.begin(), content.end(), r.content);
  return r;
}

header_record bss(int32_t size) {
  header_record r = record_of_type(OBJ_REC_BSS, 4);
  r.bss_size = size;
  return r;
}

header_record refused(uint8_t type, uint8_t record_length) {
  header_record r = record_of_type(type, record_length);
  r.number = 0x1234;  // fields of a refused record never reach the chain
  std::strcpy(r.symbol, "x");
  return r;
}

// Each row gives a record, the exact bytes the chain holds afterwards and the status. The refused
// rows expect two bytes, not none: the type and length are already in the chain when the type is
// turned down.
const record_case record_cases[] = {
    {"relocation",
     relocation(OBJ_REC_RELOCATION, 0, 16, 4, 1),
     {0x01, 0x08, 0x00, 0x10, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00},
     0},
    {"segment_relocation_negative_offset",
     relocation(OBJ_REC_SEGMENT_RELOCATION, 0xC1, -2, 2, 0xABCD),
     {0x06, 0x08, 0xC1, 0xFE, 0xFF, 0xFF, 0xFF, 0x02, 0xCD, 0xAB},
     0},
    {"export_five_characters",
     export_record("_main", 0x12345678),
     {0x03, 0x0C, 0x80, 0x01, 0x78, 0x56, 0x34, 0x12, '_', 'm', 'a', 'i', 'n', 0x00},
     0},
    {"export_empty_symbol", export_record("", 0), {0x03, 0x07, 0x80, 0x01, 0, 0, 0, 0, 0x00}, 0},
    {"numbered_symbol",
     numbered(OBJ_REC_NUMBERED_SYMBOL, 0x0102, "ab"),
     {0x02, 0x06, 0x07, 0x02, 0x01, 'a', 'b', 0x00},
     0},
    {"numbered_symbol_alt",
     numbered(OBJ_REC_NUMBERED_SYMBOL_ALT, 3, "c"),
     {0x07, 0x05, 0x07, 0x03, 0x00, 'c', 0x00},
     0},
    {"long_name", long_name(OBJ_REC_LONG_NAME, "lib"), {0x04, 0x04, 'l', 'i', 'b', 0x00}, 0},
    {"long_name_alt", long_name(OBJ_REC_LONG_NAME_ALT, ""), {0x08, 0x01, 0x00}, 0},
    {"bss", bss(0x01020304), {0x05, 0x04, 0x04, 0x03, 0x02, 0x01}, 0},
    {"raw_empty", raw(0, {}), {0x00, 0x00}, 0},
    {"raw_content", raw(3, {0xDE, 0xAD, 0x00}), {0x00, 0x03, 0xDE, 0xAD, 0x00}, 0},
    {"record_length_as_given",
     [] {
       // The length byte goes out as given, 9, although only the four size bytes follow it; the
       // writer does not recompute it.
       header_record r = bss(1);
       r.record_length = 9;
       return r;
     }(),
     {0x05, 0x09, 0x01, 0x00, 0x00, 0x00},
     0},
    {"type_9_refused", refused(9, 2), {0x09, 0x02}, OBJ_BAD_RECORD_TYPE},
    {"valued_symbol_refused", refused(OBJ_REC_VALUED_SYMBOL, 11), {0x0A, 0x0B}, OBJ_BAD_RECORD_TYPE},
    {"type_255_refused", refused(255, 0), {0xFF, 0x00}, OBJ_BAD_RECORD_TYPE},
};

// googletest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of a dump of the struct's bytes.
void PrintTo(const record_case& c, std::ostream* os) { *os << c.name; }

class AddRecord : public testing::TestWithParam<record_case> {};

TEST_P(AddRecord, AppendsTheRecordBytes) {
  const record_case& c = GetParam();
  builder_ptr h = new_builder();
  // A successful add does not clear obj_errno, so without this reset an earlier value would break
  // the comparison in rows expecting 0.
  obj_errno = OBJ_NO_ERROR;
  EXPECT_EQ(header_add_record(h.get(), &c.record), c.result);
  EXPECT_EQ(obj_errno, c.result);
  EXPECT_EQ(chain_content(h->blocks), c.appended);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Records, AddRecord, testing::ValuesIn(record_cases),
                         [](const testing::TestParamInfo<record_case>& info) { return info.param.name; });

TEST(AddRecord, SuccessLeavesAnEarlierErrorInPlace) {
  builder_ptr h = new_builder();
  // Any nonzero error would do as a marker. Callers have to go by the return value, since
  // obj_errno may be left from an earlier call.
  obj_errno = OBJ_NO_SEGMENT;
  header_record r = bss(4);
  EXPECT_EQ(header_add_record(h.get(), &r), 0);
  EXPECT_EQ(obj_errno, OBJ_NO_SEGMENT);
}

TEST(AddRecord, SymbolFillingItsWholeFieldIsWrittenWithoutReadingPastIt) {
  builder_ptr h = new_builder();
  header_record r = record_of_type(OBJ_REC_NUMBERED_SYMBOL, 0);
  std::memset(r.symbol, 'a', sizeof r.symbol);  // no NUL anywhere in the field
  // A different letter here makes any copying from this field visible as a 'b' in the output.
  std::memset(r.string, 'b', sizeof r.string);
  ASSERT_EQ(header_add_record(h.get(), &r), 0);
  // Type, the given length 0, attributes and the two number bytes; then come the whole symbol
  // field and a NUL that the writer supplies itself.
  bytes expected = {0x02, 0x00, 0x00, 0x00, 0x00};
  expected.insert(expected.end(), sizeof r.symbol, 'a');
  expected.push_back(0x00);
  EXPECT_EQ(chain_content(h->blocks), expected);
}

// The builder appends at its remembered last block; across many blocks the
// records still come out whole, in order, each block's empty tail left out.
TEST(AddRecord, ManyRecordsAcrossBlocksKeepTheirOrder) {
  builder_ptr h = new_builder();
  bytes expected;
  for (int i = 0; i < 5000; ++i) {
    // The values differ from record to record, so a lost, repeated or swapped one shows; the
    // largest, 4999 * 7919, still fits an int.
    header_record r = bss(static_cast<int32_t>(i * 7919));
    ASSERT_EQ(header_add_record(h.get(), &r), 0);
    bytes value = le32(static_cast<uint32_t>(i * 7919));
    expected.insert(expected.end(), {OBJ_REC_BSS, 4});
    expected.insert(expected.end(), value.begin(), value.end());
  }
  // An append of another size through header_append must land right behind the last record, using
  // the same remembered block.
  uint8_t odd[3] = {0xA1, 0xA2, 0xA3};
  ASSERT_EQ(header_append(h.get(), odd, 3), 0);
  expected.insert(expected.end(), odd, odd + 3);

  EXPECT_EQ(chain_content(h->blocks), expected);
  EXPECT_EQ(chain_length(h->blocks), static_cast<int>(expected.size()));
  const chain_block* last = h->blocks;
  int count = 1;
  for (; last->next; last = last->next) ++count;
  // 5000 records of 6 bytes and the 3 odd ones make 30003 bytes, well beyond five blocks; the
  // bound only guards against the test shrinking to a few.
  EXPECT_GT(count, 5);
  // The remembered block must be the one a full walk ends at; if it lagged behind, later appends
  // would start from the wrong place.
  EXPECT_EQ(h->last, last);
}

TEST(ChainWrite, FromAnyBlockAppendsAtTheChainsEnd) {
  chain_block* chain = chain_new_block();
  ASSERT_NE(chain, nullptr);
  // Fills the first block to the brim, so the next 10 bytes must open a second one and the single
  // byte after them lands at index 10 there.
  bytes full(CHAIN_BLOCK_DATA, 0x44);
  ASSERT_EQ(chain_write(chain, full.data(), CHAIN_BLOCK_DATA), 0);
  ASSERT_EQ(chain_write(chain, full.data(), 10), 0);
  ASSERT_NE(chain->next, nullptr);
  uint8_t tail = 0x55;
  ASSERT_EQ(chain_write(chain, &tail, 1), 0);  // walks from the first block
  EXPECT_EQ(chain->next->used, 11);
  EXPECT_EQ(chain->next->bytes[10], 0x55);
  EXPECT_EQ(chain->next->next, nullptr);
  chain_free(chain);
}

TEST(ChainWrite, LengthCodesGiveLittleEndianValues) {
  chain_block* chain = chain_new_block();
  ASSERT_NE(chain, nullptr);
  uint16_t half = 0x1234;
  uint32_t word = 0x89ABCDEF;
  // CHAIN_LE16 and CHAIN_LE32 are codes in the length argument, not byte counts: they say the
  // pointer leads to a 16-bit or 32-bit value. A plain length of 0 succeeds and adds nothing.
  EXPECT_EQ(chain_write(chain, &half, CHAIN_LE16), 0);
  EXPECT_EQ(chain_write(chain, &word, CHAIN_LE32), 0);
  EXPECT_EQ(chain_write(chain, "zz", 0), 0);
  EXPECT_EQ(chain_content(chain), (bytes{0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89}));
  chain_free(chain);
}

TEST(ChainWrite, PieceThatDoesNotFitStartsANewBlockAndTheTailStaysOut) {
  chain_block* chain = chain_new_block();
  ASSERT_NE(chain, nullptr);
  // Leaves fewer than four free bytes in the block. The value is not split: it moves whole to a
  // new block, the first stays at 4085 used, and the length is 4085 + 4 = 4089 without the gap.
  bytes filler(4085, 0x11);
  ASSERT_EQ(chain_write(chain, filler.data(), 4085), 0);
  uint32_t value = 0x04030201;
  ASSERT_EQ(chain_write(chain, &value, CHAIN_LE32), 0);

  EXPECT_EQ(chain->used, 4085);
  ASSERT_NE(chain->next, nullptr);
  EXPECT_EQ(chain->next->used, 4);
  EXPECT_EQ(chain->next->next, nullptr);
  EXPECT_EQ(chain_length(chain), 4089);

  bytes expected = filler;
  expected.insert(expected.end(), {0x01, 0x02, 0x03, 0x04});
  std::string dumped = written_by([&](FILE* stream) { chain_dump(chain, stream); });
  EXPECT_EQ(bytes(dumped.begin(), dumped.end()), expected);
  chain_free(chain);
}

TEST(ChainWrite, PieceOfExactlyABlockFitsAnEmptyOne) {
  chain_block* chain = chain_new_block();
  ASSERT_NE(chain, nullptr);
  // One byte is enough to keep a block-sized piece out of the first block, so it needs an empty
  // one, which it fills completely.
  uint8_t one = 1;
  ASSERT_EQ(chain_write(chain, &one, 1), 0);
  bytes full(CHAIN_BLOCK_DATA, 0x22);
  ASSERT_EQ(chain_write(chain, full.data(), CHAIN_BLOCK_DATA), 0);
  EXPECT_EQ(chain->used, 1);
  ASSERT_NE(chain->next, nullptr);
  EXPECT_EQ(chain->next->used, CHAIN_BLOCK_DATA);
  EXPECT_EQ(chain_length(chain), CHAIN_BLOCK_DATA + 1);
  chain_free(chain);
}

TEST(ChainWrite, PieceLongerThanABlockIsRefusedAndNothingIsWritten) {
  chain_block* chain = chain_new_block();
  ASSERT_NE(chain, nullptr);
  bytes too_long(CHAIN_BLOCK_DATA + 1, 0x33);
  obj_errno = OBJ_NO_ERROR;
  EXPECT_EQ(chain_write(chain, too_long.data(), CHAIN_BLOCK_DATA + 1), OBJ_BAD_FORMAT);
  EXPECT_EQ(obj_errno, OBJ_BAD_FORMAT);
  // The refusal comes before any change to the chain: not even an empty block is added.
  EXPECT_EQ(chain->used, 0);
  EXPECT_EQ(chain->next, nullptr);
  chain_free(chain);
}

TEST(ChainWrite, LengthCodeOutsideTheInterfaceIsRefused) {
  chain_block* chain = chain_new_block();
  ASSERT_NE(chain, nullptr);
  uint32_t value = 0;
  // A negative length that is neither of the two codes is an error, not a count.
  EXPECT_EQ(chain_write(chain, &value, -3), OBJ_BAD_FORMAT);
  EXPECT_EQ(chain_length(chain), 0);
  chain_free(chain);
}

TEST(ChainLength, NoChainIsEmpty) {
  EXPECT_EQ(chain_length(nullptr), 0);
  EXPECT_EQ(written_by([](FILE* out) { chain_dump(nullptr, out); }), "");
  // Nothing to free: that the run goes on (and the sanitizers stay quiet) is the check.
  chain_free(nullptr);
  header_free(nullptr);
}

// The writer's records must be what the reader decodes: one object made by
// the builder, opened and decoded by the reader.
TEST(HeaderWrite, ReaderDecodesEveryWrittenRecordType) {
  builder_ptr h = new_builder();
  // Includes edge values a decoder could get wrong: a negative offset, the highest 16-bit number
  // and a one-letter name.
  header_record written[] = {relocation(OBJ_REC_RELOCATION, 1, 0x20, 2, 2),
                             numbered(OBJ_REC_NUMBERED_SYMBOL, 9, "n"),
                             export_record("_main", 4),
                             long_name(OBJ_REC_LONG_NAME, "long"),
                             bss(64),
                             relocation(OBJ_REC_SEGMENT_RELOCATION, 0, -1, 4, 0),
                             numbered(OBJ_REC_NUMBERED_SYMBOL_ALT, 65535, "alt"),
                             long_name(OBJ_REC_LONG_NAME_ALT, "x")};
  for (const header_record& r : written) ASSERT_EQ(header_add_record(h.get(), &r), 0);
  header_add_segment(h.get(), 2);

  bytes object = written_header(h.get());
  // The builder only announces segments, so the test supplies the bytes: ten ahead of the two
  // content bytes, matching the 2 + 10 counted for this segment. The zeros added next lie beyond
  // the announced object length.
  object.insert(object.end(), {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x90, 0xC3});
  object.insert(object.end(), 10, 0x00);

  FILE* stream = stream_of(object.data(), object.size());
  ASSERT_NE(stream, nullptr);
  object_file f{};
  ASSERT_EQ(obj_open_stream(&f, stream, nullptr, "built.o"), 0);
  // The buffer is sized from the opened header, and index -1 asks for the records rather than a
  // segment. Decoding happens after the close, so this buffer has to outlive the loop below.
  bytes header(static_cast<size_t>(f.header_length));
  ASSERT_EQ(obj_load_segment(&f, -1, header.data()), 0);
  obj_close(&f);

  for (const header_record& w : written) {
    const header_record* r = obj_next_record(&f);
    ASSERT_NE(r, nullptr) << record_text(w);
    EXPECT_EQ(record_text(*r), record_text(w));
  }
  // The reader must stop exactly where the builder's records end, with no extra record made from
  // the bytes behind them.
  EXPECT_EQ(obj_next_record(&f), nullptr);
}

}  // namespace
