// Module loading and relocation, on objects made by kelmk from text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"
#include "module/module.h"

namespace {

struct module_deleter {
  void operator()(loaded_module* m) const { module_free(m); }
};
using module_ptr = std::unique_ptr<loaded_module, module_deleter>;

// Copies the bytes into a vector so that gtest can compare and print whole buffers. A length of 0
// gives an empty vector.
std::vector<uint8_t> bytes_of(const uint8_t* buffer, int32_t length) {
  return std::vector<uint8_t>(buffer, buffer + length);
}

// The size comes from the segment table, where entry 0 is the code, so this needs a module whose
// contents were loaded. After module_load_header the code pointer is null.
std::vector<uint8_t> code_of(const loaded_module* m) { return bytes_of(m->code, m->file.segments[0].length); }

// Entry 1 of the segment table is the data, whatever type or number the file gives it.
std::vector<uint8_t> data_of(const loaded_module* m) { return bytes_of(m->data, m->file.segments[1].length); }

// The bss size is not kept in the module; the allocator knows it. With the
// sanitizers it reports exactly the size asked for, otherwise at least that.
void expect_bss_size(const loaded_module* m, size_t size) {
  // ASSERT_NE leaves only this helper, before a null pointer can reach allocated_size. The calling
  // test goes on.
  ASSERT_NE(m->bss, nullptr);
#ifdef KEL_SANITIZED
  EXPECT_EQ(allocated_size(m->bss), size);
#else
  EXPECT_GE(allocated_size(m->bss), size);
#endif
}

// What module_relocate returned and wrote to standard error.
struct relocation_run {
  int result;
  std::string err;
  // Lets one EXPECT_EQ check the result and the message together, so a run expected to be silent
  // also fails on stray output.
  bool operator==(const relocation_run&) const = default;
};

// gtest finds this by argument type and prints both fields when a comparison fails, instead of raw
// bytes.
void PrintTo(const relocation_run& run, std::ostream* os) {
  *os << "result " << run.result << ", stderr \"" << run.err << "\"";
}

class ModuleTest : public testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so tests do not share an m.o.
  temp_dir dir;

  std::string object_path() const { return dir.file("m.o"); }

  // Makes m.o from the description and loads it; null when the load fails.
  module_ptr load(const std::string& description) {
    make_object(description, object_path());
    // Cleared after the object is made and just before the load, so the value a test reads
    // afterwards was set by module_load.
    obj_errno = 0;
    return module_ptr(module_load(object_path().c_str()));
  }

  // Works like load, but takes the description from a named fixture. The result also goes to
  // object_path, so a test can open the same file again.
  module_ptr load_fixture(const std::string& fixture) {
    make_object_from_fixture(fixture, object_path());
    obj_errno = 0;
    return module_ptr(module_load(object_path().c_str()));
  }

  // Relocates with the given bases, capturing standard error.
  static relocation_run relocate(loaded_module* m, uint32_t code_base, uint32_t data_base, uint32_t bss_base) {
    // These replace the bases that module_load derived from the buffer addresses. With fixed
    // numbers the patched bytes can be written down in advance.
    m->code_base = code_base;
    m->data_base = data_base;
    m->bss_base = bss_base;
    // Capturing must begin before the call and end with GetCapturedStderr, as gtest allows only
    // one capture of standard error at a time.
    testing::internal::CaptureStderr();
    // Stored first, so that the relocation has finished before the captured text is fetched.
    int result = module_relocate(m);
    return relocation_run{result, testing::internal::GetCapturedStderr()};
  }
};

// ---------------------------------------------------------------- loading

TEST_F(ModuleTest, LoadsCodeAndDataAsStoredWithBasesAtTheBuffers) {
  module_ptr m = load_fixture("module_sample.kmo");
  ASSERT_NE(m, nullptr) << obj_errno;
  EXPECT_EQ(code_of(m.get()), (std::vector<uint8_t>{0xB8, 0x10, 0x00, 0xE8, 0x00, 0x00, 0x00, 0x00, 0xC3}));
  EXPECT_EQ(data_of(m.get()), (std::vector<uint8_t>{'H', 'i', '$', 0x04, 0x00}));
  // Bases are 32 bits wide, so on a 64-bit host only the low half of the buffer address is kept.
  // The double cast makes the expected value in the same way.
  EXPECT_EQ(m->code_base, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m->code)));
  EXPECT_EQ(m->data_base, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m->data)));
  EXPECT_EQ(m->bss_base, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m->bss)));
  // The stream is gone once the load returns, so later steps have to work from memory.
  EXPECT_EQ(m->file.stream, nullptr);
  // Loading enters no symbols. Exports reach the table only when the module is relocated.
  for (const symtab_node* head : m->symbols->buckets) EXPECT_EQ(head, nullptr);
}

// The name is still needed after the load, because relocation messages begin with it.
TEST_F(ModuleTest, KeepsTheFileNameAfterClosingTheFile) {
  module_ptr m = load_fixture("module_sample.kmo");
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->file.name, nullptr);
  EXPECT_EQ(std::string(m->file.name), object_path());
}

// The load itself walks the header records to add up the bss sizes. It must then go back to the
// start, or module_relocate would begin behind the records and patch nothing.
TEST_F(ModuleTest, HeaderDecodingStartsAgainAtTheFirstRecord) {
  module_ptr m = load_fixture("module_sample.kmo");
  ASSERT_NE(m, nullptr);
  // The first record of the sample is the relocation at code offset 1, so getting it here shows
  // that the position was reset.
  const header_record* r = obj_next_record(&m->file);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type, OBJ_REC_RELOCATION);
  EXPECT_EQ(r->patch_offset, 1);
}

// A segment of length 0 still gets a non-null buffer, while a module without bss records has a
// null bss. Code that tests these pointers must keep the two cases apart.
TEST_F(ModuleTest, EmptyCodeAndDataGiveEmptyBuffers) {
  module_ptr m = load(
      "segment type=1 number=0\n"
      "segment type=2 number=1\n");
  ASSERT_NE(m, nullptr) << obj_errno;
  EXPECT_EQ(m->file.segments[0].length, 0);
  EXPECT_EQ(m->file.segments[1].length, 0);
  EXPECT_NE(m->code, nullptr);
  EXPECT_NE(m->data, nullptr);
  EXPECT_EQ(m->bss, nullptr);
}

// Position in the table decides, not type or number. The first entry here has type 2 and number 1
// yet becomes the code, and the third, of type 1, is in neither buffer.
TEST_F(ModuleTest, FirstTwoTableEntriesAreCodeAndDataWhateverTheirTypes) {
  module_ptr m = load(
      "segment type=2 number=1\n  DD DD\n"
      "segment type=3 number=9\n  CC\n"
      "segment type=1 number=0\n  90\n");
  ASSERT_NE(m, nullptr) << obj_errno;
  EXPECT_EQ(code_of(m.get()), (std::vector<uint8_t>{0xDD, 0xDD}));
  EXPECT_EQ(data_of(m.get()), (std::vector<uint8_t>{0xCC}));
}

// module_load_header loads what module_load does but the contents: code
// and data stay in the file, the places are collected in record order, and
// module_relocate_deferred then gives the exports of module_relocate.
TEST_F(ModuleTest, HeaderLoadCollectsThePlacesAndRelocatesLikeTheWholeLoad) {
  module_ptr whole = load_fixture("module_sample.kmo");
  ASSERT_NE(whole, nullptr) << obj_errno;
  // Opens the m.o that load_fixture has just made, so both modules come from the same file.
  module_ptr header(module_load_header(object_path().c_str()));
  ASSERT_NE(header, nullptr) << obj_errno;
  EXPECT_EQ(header->code, nullptr);
  EXPECT_EQ(header->data, nullptr);
  EXPECT_EQ(header->file.stream, nullptr);
  // The lengths and file offsets must be known even though the contents were not read, since they
  // say where the segments lie in the file.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(header->file.segments[i].length, whole->file.segments[i].length);
    EXPECT_EQ(header->file.segments[i].offset, whole->file.segments[i].offset);
  }
  // Writes each place as offset/width->target. For example, 1/2->1 is a two-byte place at offset 1
  // that takes the data base.
  auto places = [&](int segment) {
    std::vector<std::string> text;
    const module_patch_list& list = header->patches[segment];
    for (size_t i = 0; i < list.count; ++i)
      text.push_back(std::to_string(list.items[i].offset) + "/" + std::to_string(list.items[i].width) + "->" +
                     std::to_string(list.items[i].target));
    return text;
  };
  EXPECT_EQ(places(0), (std::vector<std::string>{"1/2->1", "4/4->0"}));
  EXPECT_EQ(places(1), (std::vector<std::string>{"3/2->2"}));
  // The code places come at offsets 1 and 4, already rising, so the flag has to stay clear.
  EXPECT_FALSE(header->patches[0].out_of_order);
  EXPECT_EQ(relocate(whole.get(), 0x1000, 0x2000, 0x3000), (relocation_run{0, ""}));
  // Set by hand because the relocate helper calls module_relocate, while this module goes through
  // module_relocate_deferred. The values match those given to the whole load, otherwise the symbol
  // texts would differ.
  header->code_base = 0x1000;
  header->data_base = 0x2000;
  header->bss_base = 0x3000;
  EXPECT_EQ(module_relocate_deferred(header.get()), 0);
  EXPECT_EQ(symtab_text(header->symbols), symtab_text(whole->symbols));
  // Two empty tables would also compare equal, so this makes sure that exports were really
  // entered.
  EXPECT_NE(symtab_find(header->symbols, "_main"), nullptr);
}

struct bss_case {
  const char* name;
  const char* records;
  size_t size;  // 0: no bss is reserved
  // The value of obj_errno after a load that succeeded. It can be nonzero, because a refused
  // record ends the counting without failing the load.
  int errno_after;
};
void PrintTo(const bss_case& c, std::ostream* os) { *os << c.name; }

class BssSize : public ModuleTest, public testing::WithParamInterface<bss_case> {};

TEST_P(BssSize, IsTheSumOfTheRecords) {
  const bss_case& c = GetParam();
  // The case's records come before the two segments, which are the same each time, so only the
  // records can change the bss.
  module_ptr m = load(std::string(c.records) +
                      "segment type=1 number=0\n  90\n"
                      "segment type=2 number=1\n  00\n");
  ASSERT_NE(m, nullptr) << obj_errno;
  // A total of 0 means no reservation, hence a null pointer rather than an empty block.
  if (c.size == 0) {
    EXPECT_EQ(m->bss, nullptr);
  } else {
    expect_bss_size(m.get(), c.size);
  }
  EXPECT_EQ(obj_errno, c.errno_after);
}

// In WrapsPastZero, -16 counts as 0xFFFFFFF0. Adding 20 gives 0x100000004, of which 32 bits keep
// 4. The last argument builds test names from the case names, which must therefore be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Records, BssSize,
    testing::Values(bss_case{"None", "", 0, 0},
                    bss_case{"SixteenAndThirtyTwo", "bss bss_size=16\nbss bss_size=32\n", 48, 0},
                    bss_case{"AmongOtherRecords",
                             "bss bss_size=16\nexport symbol=\"x\"\nlong_name string=\"n\"\nbss bss_size=32\n", 48, 0},
                    // The total is 32-bit and wraps: nothing is left to reserve.
                    bss_case{"WrapsToZero", "bss bss_size=-16\nbss bss_size=16\n", 0, 0},
                    bss_case{"WrapsPastZero", "bss bss_size=-16\nbss bss_size=20\n", 4, 0},
                    // Counting stops at a record the decoder refuses; the load goes on.
                    bss_case{"StopsAtUndecodableThirdRecord",
                             "bss bss_size=16\nbss bss_size=32\nraw type=9 content=01\nbss bss_size=64\n", 48,
                             OBJ_BAD_RECORD_TYPE}),
    [](const testing::TestParamInfo<bss_case>& info) { return std::string(info.param.name); });

struct load_failure_case {
  const char* name;
  const char* description;
  int code;
};
void PrintTo(const load_failure_case& c, std::ostream* os) { *os << c.name; }

class LoadFailure : public ModuleTest, public testing::WithParamInterface<load_failure_case> {};

// Failure shows in two ways, a null module and a code in obj_errno. The load helper clears
// obj_errno first, so the code belongs to this load.
TEST_P(LoadFailure, ReturnsNullWithTheCode) {
  module_ptr m = load(GetParam().description);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(obj_errno, GetParam().code);
}

// Both a code and a data segment are required, so a file with one segment fails like a file with
// none. In the last case the file is cut to 50 bytes, fewer than the 100 data bytes alone.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadFailure,
    testing::Values(load_failure_case{"OneSegment", "segment type=1 number=0\n  90\n", OBJ_NO_SEGMENT},
                    load_failure_case{"NoSegment", "", OBJ_NO_SEGMENT},
                    load_failure_case{"OldVersion", "magic \"KELMO1\"\n", OBJ_OLD_VERSION},
                    load_failure_case{"BadMagic", "magic \"KELMO3\"\n", OBJ_BAD_FORMAT},
                    load_failure_case{"TooShortForItsSegments",
                                      "segment type=1 number=0\n  90 90 90 90\n"
                                      "segment type=2 number=1\n  zeros 100\n"
                                      "truncate 50\n",
                                      OBJ_READ_FAILED}),
    [](const testing::TestParamInfo<load_failure_case>& info) { return std::string(info.param.name); });

// Lengths a small file cannot hold. A length whose end would lie beyond
// 32-bit stream positions is refused by the open as an invalid format; any
// other length past the end of the file fails as a read error. Either way
// no buffer of that size is asked for.
struct hostile_case {
  const char* name;
  const char* description;  // empty: the fixture module_hostile_code_length.kmo
  int code;
};
void PrintTo(const hostile_case& c, std::ostream* os) { *os << c.name; }

class HostileLength : public ModuleTest, public testing::WithParamInterface<hostile_case> {
 protected:
  // Returns void because ASSERT_EQ needs that of the function it stands in.
  void make_hostile_object() {
    if (*GetParam().description == '\0') {
      make_object_from_fixture("module_hostile_code_length.kmo", object_path());
      // Checks that the fixture is as small as its case name says, so that the claimed length is
      // far beyond the end of the file.
      ASSERT_EQ(read_file(object_path()).size(), 40u);
    } else {
      make_object(GetParam().description, object_path());
    }
  }
};

TEST_P(HostileLength, FailsWithoutAllocatingIt) {
  make_hostile_object();
  obj_errno = 0;
  module_ptr m(module_load(object_path().c_str()));
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(obj_errno, GetParam().code);
}

#ifndef KEL_INSTRUMENTED
// Runs in the child process of the death test, so the address-space cap does not touch the test
// program. The child's obj_errno cannot be seen from the parent, so it is passed out as the exit
// status.
void load_and_exit_with_code(const char* path) {
  cap_address_space();
  loaded_module* m = module_load(path);
  exit(m == nullptr ? obj_errno : 0);
}

// With the address space capped, asking for the claimed size would fail as
// "out of memory" rather than be granted lazily, so the code shows that no
// such allocation was attempted.
TEST_P(HostileLength, FailsTheSameUnderAnAddressSpaceCap) {
  SKIP_ON_WINDOWS("needs an address-space cap");
  SKIP_UNDER_QEMU_USER("the emulator keeps the address-space cap off the program it runs");
  // In this style gtest starts the test program anew for the child and runs this test up to the
  // EXPECT_EXIT, so the object is made again there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  make_hostile_object();
  EXPECT_EXIT(load_and_exit_with_code(object_path().c_str()), testing::ExitedWithCode(GetParam().code), "");
}
#endif

// The two large lengths fall on either side of the limit. 0x7FFFFFFF added to any start past 0
// exceeds the largest 32-bit position, which gives OBJ_BAD_FORMAT. 0x7FFFFF00 leaves 255 bytes of
// room for what precedes it, so it passes the open and fails when read. The last case claims 12
// bytes where the description gives one.
INSTANTIATE_TEST_SUITE_P(Files, HostileLength,
                         testing::Values(hostile_case{"CodeLength7FFFFFFFIn40Bytes", "", OBJ_BAD_FORMAT},
                                         hostile_case{
                                             "CodeLength7FFFFF00",
                                             "segment type=1 number=0 length=0x7FFFFF00\n  zeros 16\ntruncate 40\n",
                                             OBJ_READ_FAILED},
                                         hostile_case{"HeaderLength7FFFFFFF",
                                                      "header_length 0x7FFFFFFF\n"
                                                      "segment type=1 number=0\n  90\nsegment type=2 number=1\n  90\n",
                                                      OBJ_BAD_FORMAT},
                                         hostile_case{"HeaderLength7FFFFF00",
                                                      "header_length 0x7FFFFF00\n"
                                                      "segment type=1 number=0\n  90\nsegment type=2 number=1\n  90\n",
                                                      OBJ_READ_FAILED},
                                         hostile_case{"DataLength7FFFFF00",
                                                      "segment type=1 number=0\n  90\n"
                                                      "segment type=2 number=1 length=0x7FFFFF00\n  90\n",
                                                      OBJ_READ_FAILED},
                                         hostile_case{"DataLengthJustPastTheEnd",
                                                      "segment type=1 number=0\n  90\n"
                                                      "segment type=2 number=1 length=12\n  90\n",
                                                      OBJ_READ_FAILED}),
                         [](const testing::TestParamInfo<hostile_case>& info) { return std::string(info.param.name); });

TEST_F(ModuleTest, MissingFileCannotBeOpened) {
  obj_errno = 0;
  // Calls module_load directly, because the load helper would first make the file.
  module_ptr m(module_load(dir.file("absent.o").c_str()));
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(obj_errno, OBJ_CANNOT_OPEN);
}

// ------------------------------------------------------------- relocation

// A code segment of eight marker bytes, then the place at offset 8.
std::string place_description(const std::string& relocation, const std::string& place_bytes) {
  // The eight marker bytes before the place and the one behind it show a patch that is too wide or
  // at the wrong offset.
  return relocation + "\n" + "segment type=1 number=0\n  EE EE EE EE EE EE EE EE " + place_bytes +
         " EE\n"
         "segment type=2 number=1\n  00 00\n";
}

// The bytes in before are read as a little-endian number, the base is added, and the low width
// bytes are stored back. For example, 10 00 is 0x0010, plus 0x340 gives 0x0350, stored as 50 03.
struct arithmetic_case {
  int width;
  int target;          // 0 code, 1 data, 2 bss
  const char* before;  // the place's bytes in the file
  uint32_t base;
  std::vector<uint8_t> after;
};
void PrintTo(const arithmetic_case& c, std::ostream* os) {
  *os << "width " << c.width << ", target " << c.target << ", bytes " << c.before << ", base 0x" << std::hex << c.base
      << std::dec;
}

class RelocationArithmetic : public ModuleTest, public testing::WithParamInterface<arithmetic_case> {};

TEST_P(RelocationArithmetic, AddsTheBaseAndDropsTheCarry) {
  const arithmetic_case& c = GetParam();
  module_ptr m =
      load(place_description("relocation patch_segment=0 patch_offset=8 patch_width=" + std::to_string(c.width) +
                                 " target_segment=" + std::to_string(c.target),
                             c.before));
  ASSERT_NE(m, nullptr) << obj_errno;
  // The low halves are zero, so using the wrong base would leave a place of one or two bytes
  // unchanged. In a four-byte place it would show in the upper bytes. Either way the comparison
  // with after fails.
  uint32_t bases[3] = {0x11110000u, 0x22220000u, 0x33330000u};
  bases[c.target] = c.base;
  EXPECT_EQ(relocate(m.get(), bases[0], bases[1], bases[2]), (relocation_run{0, ""}));
  std::vector<uint8_t> code = code_of(m.get());
  // Eight markers, the place and one more marker. The size is asserted first because the iterators
  // below rely on it.
  ASSERT_EQ(code.size(), 8 + c.after.size() + 1);
  EXPECT_EQ(std::vector<uint8_t>(code.begin() + 8, code.end() - 1), c.after);
  EXPECT_EQ(std::count(code.begin(), code.begin() + 8, 0xEE), 8) << "bytes before the place changed";
  EXPECT_EQ(code.back(), 0xEE) << "the byte behind the place changed";
}

// With width 1, 0x20 plus 0x1F0 is 0x210 and only 0x10 is kept. The carry is lost at the end of
// the place but not inside it: FF 00 plus 1 becomes 00 01.
INSTANTIATE_TEST_SUITE_P(Widths, RelocationArithmetic,
                         testing::Values(arithmetic_case{2, 1, "10 00", 0x340, {0x50, 0x03}},
                                         arithmetic_case{1, 1, "20", 0x1F0, {0x10}},
                                         arithmetic_case{1, 0, "FF", 0x101, {0x00}},
                                         arithmetic_case{1, 2, "7F", 0xFFFFFF01u, {0x80}},
                                         arithmetic_case{2, 0, "FF FF", 0x10001, {0x00, 0x00}},
                                         arithmetic_case{2, 2, "34 12", 0xABCD0001u, {0x35, 0x12}},
                                         arithmetic_case{2, 1, "FF 00", 0x01, {0x00, 0x01}},
                                         arithmetic_case{4, 0, "FF FF FF FF", 0x1, {0x00, 0x00, 0x00, 0x00}},
                                         arithmetic_case{4, 1, "78 56 34 12", 0x11111111u, {0x89, 0x67, 0x45, 0x23}},
                                         arithmetic_case{4, 2, "00 00 00 80", 0x80000000u, {0x00, 0x00, 0x00, 0x00}},
                                         arithmetic_case{4, 0, "FF 00 00 00", 0x01, {0x00, 0x01, 0x00, 0x00}}));

struct patch_segment_case {
  const char* name;
  // Kept as text and pasted into the description, so the cases can be written in hex with their
  // upper bits visible.
  const char* patch_segment;
  std::vector<uint8_t> code;  // after relocation with code_base 0x100
  std::vector<uint8_t> data;
};
void PrintTo(const patch_segment_case& c, std::ostream* os) { *os << c.name; }

class PatchSegment : public ModuleTest, public testing::WithParamInterface<patch_segment_case> {};

// Bits 0x40 and 0x80 are ignored when the buffer is chosen, so 0xC1 means segment 1. A number that
// is neither 0 nor 1 after masking, such as 2 or 63, is passed over without an error.
TEST_P(PatchSegment, ChoosesTheBufferByTheLowSixBits) {
  const patch_segment_case& c = GetParam();
  module_ptr m = load(std::string("relocation patch_offset=0 patch_width=2 target_segment=0 "
                                  "patch_segment=") +
                      c.patch_segment +
                      "\n"
                      "segment type=1 number=0\n  01 00\n"
                      "segment type=2 number=1\n  02 00\n");
  ASSERT_NE(m, nullptr) << obj_errno;
  EXPECT_EQ(relocate(m.get(), 0x100, 0x200, 0x300), (relocation_run{0, ""}));
  EXPECT_EQ(code_of(m.get()), c.code);
  EXPECT_EQ(data_of(m.get()), c.data);
}

// The target is always the code, so 0x100 is added wherever the place lies. Code 01 00 becomes 01
// 01 and data 02 00 becomes 02 01. The buffer not chosen must keep its bytes.
INSTANTIATE_TEST_SUITE_P(Numbers, PatchSegment,
                         testing::Values(patch_segment_case{"Code", "0", {0x01, 0x01}, {0x02, 0x00}},
                                         patch_segment_case{"CodeFlag40", "0x40", {0x01, 0x01}, {0x02, 0x00}},
                                         patch_segment_case{"CodeFlag80", "0x80", {0x01, 0x01}, {0x02, 0x00}},
                                         patch_segment_case{"Data", "1", {0x01, 0x00}, {0x02, 0x01}},
                                         patch_segment_case{"DataBothFlags", "0xC1", {0x01, 0x00}, {0x02, 0x01}},
                                         patch_segment_case{"BssPassedOver", "2", {0x01, 0x00}, {0x02, 0x00}},
                                         patch_segment_case{"Segment63PassedOver", "0x3F", {0x01, 0x00}, {0x02, 0x00}}),
                         [](const testing::TestParamInfo<patch_segment_case>& info) {
                           return std::string(info.param.name);
                         });

// Widths 3, 0 and 8 and a place in the bss change nothing and are not errors. The last record
// shows that the walk reached it: only the byte at offset 3 becomes 0x05.
TEST_F(ModuleTest, UnappliedWidthsArePassedOverAndTheWalkGoesOn) {
  module_ptr m = load(
      "relocation patch_segment=0 patch_offset=0 patch_width=3 target_segment=0\n"
      "relocation patch_segment=0 patch_offset=0 patch_width=0 target_segment=0\n"
      "relocation patch_segment=0 patch_offset=0 patch_width=8 target_segment=0\n"
      "relocation patch_segment=2 patch_offset=0 patch_width=1 target_segment=0\n"
      "relocation patch_segment=0 patch_offset=3 patch_width=1 target_segment=0\n"
      "segment type=1 number=0\n  00 00 00 00\n"
      "segment type=2 number=1\n  00\n");
  ASSERT_NE(m, nullptr) << obj_errno;
  EXPECT_EQ(relocate(m.get(), 0x05, 0, 0), (relocation_run{0, ""}));
  EXPECT_EQ(code_of(m.get()), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x05}));
}

// The third record has a width and a patch segment that would be passed over, yet it ends the
// walk, so the target is checked before either of them. What came earlier stays: byte 0 is 0x40
// and "before" is at 0x40 + 2. Nothing behind it is applied.
TEST_F(ModuleTest, TargetSegmentAboveTwoStopsSilentlyAfterEarlierRecords) {
  module_ptr m = load(
      "relocation patch_segment=0 patch_offset=0 patch_width=1 target_segment=0\n"
      "export symbol_segment=0 symbol_offset=2 symbol=\"before\"\n"
      "relocation patch_segment=2 patch_offset=0 patch_width=3 target_segment=3\n"
      "relocation patch_segment=0 patch_offset=1 patch_width=1 target_segment=0\n"
      "export symbol_segment=0 symbol_offset=3 symbol=\"after\"\n"
      "segment type=1 number=0\n  00 00\n"
      "segment type=2 number=1\n  00\n");
  ASSERT_NE(m, nullptr) << obj_errno;
  EXPECT_EQ(relocate(m.get(), 0x40, 0, 0), (relocation_run{1, ""}));
  EXPECT_EQ(code_of(m.get()), (std::vector<uint8_t>{0x40, 0x00}));
  ASSERT_NE(symtab_find(m->symbols, "before"), nullptr);
  EXPECT_EQ(symtab_find(m->symbols, "before")->offset, 0x42u);
  EXPECT_EQ(symtab_find(m->symbols, "after"), nullptr);
}

TEST_F(ModuleTest, SegmentRelocationIsRefusedWithTheFileName) {
  make_object(
      "export symbol_segment=0 symbol_offset=0 symbol=\"first\"\n"
      "segment_relocation patch_segment=0 patch_offset=0 patch_width=1 target_segment=0\n"
      "relocation patch_segment=0 patch_offset=0 patch_width=1 target_segment=0\n"
      "segment type=1 number=0\n  00\n"
      "segment type=2 number=1\n  00\n",
      dir.file("sample"));
  // Loaded by its bare name, as a user would name it on the command line.
  std::filesystem::path here = std::filesystem::current_path();
  // The current directory belongs to the whole process, so it is put back right after the load,
  // before an ASSERT can leave the test and affect those that follow.
  std::filesystem::current_path(dir.path());
  module_ptr m(module_load("sample"));
  std::filesystem::current_path(here);
  ASSERT_NE(m, nullptr) << obj_errno;
  // The message begins with the name exactly as it was given to module_load, without a directory.
  EXPECT_EQ(relocate(m.get(), 0x10, 0, 0),
            (relocation_run{1, "sample: segment relocation not supported by this loader\n"}));
  // The ordinary relocation behind the refused record would have made this byte 0x10.
  EXPECT_EQ(code_of(m.get()), (std::vector<uint8_t>{0x00}));
  EXPECT_NE(symtab_find(m->symbols, "first"), nullptr);
}

struct export_case {
  const char* name;
  int symbol_segment;
  // Signed, so an export can lie before its base. The sum is taken in 32 bits: 0x100 - 0x101 gives
  // 0xFFFFFFFF.
  int32_t symbol_offset;
  uint32_t offset;  // with code 0x100, data 0x2000, bss 0x30000
};
void PrintTo(const export_case& c, std::ostream* os) { *os << c.name; }

class ExportEntry : public ModuleTest, public testing::WithParamInterface<export_case> {};

// The record carries attributes=5 but the entry's flags must be 0, so the attributes are not
// copied into the table.
TEST_P(ExportEntry, EntersTheRelocatedAddress) {
  const export_case& c = GetParam();
  module_ptr m = load("export attributes=5 symbol_segment=" + std::to_string(c.symbol_segment) +
                      " symbol_offset=" + std::to_string(c.symbol_offset) + " symbol=\"" + c.name +
                      "\"\n"
                      "segment type=1 number=0\n  00\n"
                      "segment type=2 number=1\n  00\n");
  ASSERT_NE(m, nullptr) << obj_errno;
  EXPECT_EQ(relocate(m.get(), 0x100, 0x2000, 0x30000).result, 0);
  const symtab_entry* e = symtab_find(m->symbols, c.name);
  ASSERT_NE(e, nullptr);
  // The entry keeps the segment number from the record, even where the address was computed with
  // the bss base.
  EXPECT_EQ(e->segment, c.symbol_segment);
  EXPECT_EQ(e->offset, c.offset);
  EXPECT_EQ(e->flags, 0);
}

// Segments 0 and 1 use the code and data bases, while the higher numbers tried here use the bss
// base. Segment 7 with offset 0x10 gives 0x30010. Relocation targets differ from this, as a number
// above 2 there ends the walk.
INSTANTIATE_TEST_SUITE_P(Segments, ExportEntry,
                         testing::Values(export_case{"in_code", 0, 0x10, 0x110}, export_case{"in_data", 1, 4, 0x2004},
                                         export_case{"in_bss", 2, 8, 0x30008},
                                         export_case{"segment_seven", 7, 0x10, 0x30010},
                                         export_case{"segment_255", 255, 0, 0x30000},
                                         export_case{"wraps", 0, -0x101, 0xFFFFFFFFu}),
                         [](const testing::TestParamInfo<export_case>& info) { return std::string(info.param.name); });

// The long_name record is decoded after the exports. A table that only pointed into the decoded
// record would lose their names, so each entry needs a copy.
TEST_F(ModuleTest, ExportNamesOutliveTheDecodedRecord) {
  module_ptr m = load(
      "export symbol_segment=0 symbol_offset=1 symbol=\"_main\"\n"
      "export symbol_segment=1 symbol_offset=2 symbol=\"table\"\n"
      "long_name string=\"overwrites the shared record\"\n"
      "segment type=1 number=0\n  00\n"
      "segment type=2 number=1\n  00\n");
  ASSERT_NE(m, nullptr) << obj_errno;
  EXPECT_EQ(relocate(m.get(), 0x100, 0x200, 0).result, 0);
  ASSERT_NE(symtab_find(m->symbols, "_main"), nullptr);
  EXPECT_EQ(symtab_find(m->symbols, "_main")->offset, 0x101u);
  ASSERT_NE(symtab_find(m->symbols, "table"), nullptr);
  EXPECT_EQ(symtab_find(m->symbols, "table")->offset, 0x202u);
}

// With no records the walk ends at once with 0. The bases are nonzero, so a stray patch would show
// in the bytes.
TEST_F(ModuleTest, EmptyHeaderChangesNothing) {
  module_ptr m = load(
      "segment type=1 number=0\n  01 02\n"
      "segment type=2 number=1\n  03\n");
  ASSERT_NE(m, nullptr) << obj_errno;
  EXPECT_EQ(relocate(m.get(), 0x100, 0x200, 0x300), (relocation_run{0, ""}));
  EXPECT_EQ(code_of(m.get()), (std::vector<uint8_t>{0x01, 0x02}));
  EXPECT_EQ(data_of(m.get()), (std::vector<uint8_t>{0x03}));
  for (const symtab_node* head : m->symbols->buckets) EXPECT_EQ(head, nullptr);
}

// Relocation adds to what the buffer holds and does not start from the file again, so a repeated
// call is not harmless. The word 0x0010 becomes 0x0210 and then 0x0410, stored as 10 04.
TEST_F(ModuleTest, RelocatingTwiceAddsTheBasesTwice) {
  module_ptr m = load_fixture("module_sample.kmo");
  ASSERT_NE(m, nullptr) << obj_errno;
  ASSERT_EQ(relocate(m.get(), 0x100, 0x200, 0x300).result, 0);
  ASSERT_EQ(relocate(m.get(), 0x100, 0x200, 0x300).result, 0);
  // mov ax, data+0x10; call code+0; data word: bss+4
  EXPECT_EQ(code_of(m.get()), (std::vector<uint8_t>{0xB8, 0x10, 0x04, 0xE8, 0x00, 0x02, 0x00, 0x00, 0xC3}));
  EXPECT_EQ(data_of(m.get()), (std::vector<uint8_t>{'H', 'i', '$', 0x04, 0x06}));
  // Two entries per export, each under a name copy of its own.
  std::vector<const symtab_entry*> mains;
  // symtab_find returns a single entry, so the chain is walked by hand to see duplicates. The low
  // six bits of the hash choose the bucket.
  for (symtab_node* node = m->symbols->buckets[name_hash("_main") & 0x3F]; node; node = node->next)
    if (std::string(node->entry.name) == "_main") mains.push_back(&node->entry);
  ASSERT_EQ(mains.size(), 2u);
  // Compares the pointers and not the text, which is equal. A shared name would leave two entries
  // depending on one string.
  EXPECT_NE(mains[0]->name, mains[1]->name);
}

// Duplicate names are accepted, and the newest entry hides the older one. The second code base is
// 0x1000, so a lookup that still found the first entry would give 0x100.
TEST_F(ModuleTest, LaterRelocationsEnterEntriesFoundFirst) {
  module_ptr m = load_fixture("module_sample.kmo");
  ASSERT_NE(m, nullptr) << obj_errno;
  ASSERT_EQ(relocate(m.get(), 0x100, 0x200, 0x300).result, 0);
  ASSERT_EQ(relocate(m.get(), 0x1000, 0x200, 0x300).result, 0);
  ASSERT_NE(symtab_find(m->symbols, "_main"), nullptr);
  EXPECT_EQ(symtab_find(m->symbols, "_main")->offset, 0x1000u);
}

// A record the decoder refuses ends the walk with 1, and obj_errno tells
// why; the records before it have taken effect.
struct undecodable_case {
  const char* name;
  const char* bad_record;
  int code;
};
void PrintTo(const undecodable_case& c, std::ostream* os) { *os << c.name; }

class UndecodableRecord : public ModuleTest, public testing::WithParamInterface<undecodable_case> {};

// The bad record stands between two relocations. Byte 0 becoming 0x21 shows that the first was
// applied, and byte 1 staying 0 shows that the walk did not resume.
TEST_P(UndecodableRecord, StopsTheWalkWithOne) {
  const undecodable_case& c = GetParam();
  module_ptr m = load(std::string("relocation patch_segment=0 patch_offset=0 patch_width=1 "
                                  "target_segment=0\n") +
                      c.bad_record +
                      "\n"
                      "relocation patch_segment=0 patch_offset=1 patch_width=1 target_segment=0\n"
                      "segment type=1 number=0\n  00 00\n"
                      "segment type=2 number=1\n  00\n");
  ASSERT_NE(m, nullptr) << obj_errno;
  // The load meets the same bad record while adding up the bss and leaves its code behind.
  // Clearing it here proves that module_relocate sets the code itself.
  obj_errno = 0;
  EXPECT_EQ(relocate(m.get(), 0x21, 0, 0), (relocation_run{1, ""}));
  EXPECT_EQ(obj_errno, c.code);
  EXPECT_EQ(code_of(m.get()), (std::vector<uint8_t>{0x21, 0x00}));
}

// The first two cases are refused for their type. The third has a valid type but a length that
// does not suit it, which gives a different code.
INSTANTIATE_TEST_SUITE_P(Records, UndecodableRecord,
                         testing::Values(undecodable_case{"TypeZero", "raw type=0 content=01", OBJ_BAD_RECORD_TYPE},
                                         undecodable_case{"TypeEleven", "raw type=11", OBJ_BAD_RECORD_TYPE},
                                         undecodable_case{"RelocationOfLengthNine",
                                                          "relocation record_length=9 patch_segment=0 patch_offset=1 "
                                                          "patch_width=1 target_segment=0",
                                                          OBJ_BAD_RECORD_LENGTH}),
                         [](const testing::TestParamInfo<undecodable_case>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ModuleTest, UndecodableRecordBehindARelocationFixture) {
  module_ptr m = load_fixture("module_undecodable_record.kmo");
  ASSERT_NE(m, nullptr) << obj_errno;
  obj_errno = 0;
  EXPECT_EQ(relocate(m.get(), 0x100, 0x200, 0x300), (relocation_run{1, ""}));
  EXPECT_EQ(obj_errno, OBJ_BAD_RECORD_TYPE);
  EXPECT_EQ(code_of(m.get()), (std::vector<uint8_t>{0x01, 0x03, 0x00, 0x00}));
}

// The record claims 8 bytes of content and only two are there. It must be refused rather than
// decoded from whatever follows the header area.
TEST_F(ModuleTest, CutOffLastRecordStopsTheWalkWithOne) {
  // The header area ends two bytes into a relocation's content.
  module_ptr m = load(
      "relocation patch_segment=0 patch_offset=0 patch_width=1 target_segment=0\n"
      "raw type=1 record_length=8 content=00 00\n"
      "segment type=1 number=0\n  00\n"
      "segment type=2 number=1\n  00\n");
  ASSERT_NE(m, nullptr) << obj_errno;
  obj_errno = 0;
  EXPECT_EQ(relocate(m.get(), 0x21, 0, 0), (relocation_run{1, ""}));
  // Only says that some error was set, so the exact code for a cut-off record is left open by this
  // test.
  EXPECT_NE(obj_errno, 0);
  EXPECT_EQ(code_of(m.get()), (std::vector<uint8_t>{0x21}));
}

// A place must lie wholly inside its segment: at the last valid offset it is
// patched, one byte further it is refused with a message and nothing moves.
struct bounds_case {
  int width;
  int patch_segment;
  // Signed, so the table can hold negative offsets, which must be refused as well.
  int32_t offset;
  bool inside;
};
void PrintTo(const bounds_case& c, std::ostream* os) {
  *os << "width " << c.width << " at " << c.offset << " in segment " << c.patch_segment
      << (c.inside ? ", inside" : ", outside");
}

class PlaceBounds : public ModuleTest, public testing::WithParamInterface<bounds_case> {};

// Adding 0x01010101 to bytes of 0x01 turns each byte of the place into 0x02 without a carry, so
// one base serves every width. The appended bytes make the file longer than its segments, so a
// check against the file's size would let some bad places through.
TEST_P(PlaceBounds, RefusesPlacesOutsideTheSegment) {
  const bounds_case& c = GetParam();
  // Both segments hold 6 bytes of 0x01.
  module_ptr m = load("relocation patch_segment=" + std::to_string(c.patch_segment) +
                      " patch_offset=" + std::to_string(c.offset) + " patch_width=" + std::to_string(c.width) +
                      " target_segment=0\n"
                      "segment type=1 number=0\n  01 01 01 01 01 01\n"
                      "segment type=2 number=1\n  01 01 01 01 01 01\n"
                      "append 01 01 01 01 01 01 01 01\n");
  ASSERT_NE(m, nullptr) << obj_errno;
  relocation_run run = relocate(m.get(), 0x01010101u, 0, 0);
  // Starts as the untouched segment. When the place is outside it stays that way, so a partly
  // written place also fails the comparison.
  std::vector<uint8_t> expected(6, 0x01);
  if (c.inside) {
    EXPECT_EQ(run, (relocation_run{0, ""}));
    for (int i = 0; i < c.width; ++i) expected[c.offset + i] = 0x02;
  } else {
    EXPECT_EQ(run,
              (relocation_run{1, object_path() + ": relocation outside segment " + std::to_string(c.patch_segment) +
                                     " at offset " + std::to_string(c.offset) + "\n"}));
  }
  EXPECT_EQ(c.patch_segment == 0 ? code_of(m.get()) : data_of(m.get()), expected);
}

// In six bytes the last valid offset is 6 minus the width: 5, 4 and 2. For 0x7FFFFFFF, offset plus
// width does not fit in 32 signed bits, and a wrapped sum would look small, so the bounds check
// must not depend on it.
INSTANTIATE_TEST_SUITE_P(Offsets, PlaceBounds,
                         testing::Values(bounds_case{1, 0, 5, true}, bounds_case{1, 0, 6, false},
                                         bounds_case{2, 0, 4, true}, bounds_case{2, 0, 5, false},
                                         bounds_case{4, 0, 2, true}, bounds_case{4, 0, 3, false},
                                         bounds_case{1, 1, 5, true}, bounds_case{1, 1, 6, false},
                                         bounds_case{2, 1, 4, true}, bounds_case{2, 1, 5, false},
                                         bounds_case{4, 1, 2, true}, bounds_case{4, 1, 3, false},
                                         bounds_case{1, 0, -1, false}, bounds_case{4, 1, -4, false},
                                         bounds_case{4, 0, 0x7FFFFFFF, false}, bounds_case{2, 1, INT32_MIN, false}));

// Offset 100 is far outside these one-byte segments, but the first two records are never applied,
// one for its width and one for its segment. They must not end the walk, and the third still adds
// 0x07.
TEST_F(ModuleTest, PlacesOutsideAreCheckedOnlyWhereTheyWouldBeApplied) {
  module_ptr m = load(
      "relocation patch_segment=0 patch_offset=100 patch_width=3 target_segment=0\n"
      "relocation patch_segment=2 patch_offset=100 patch_width=4 target_segment=0\n"
      "relocation patch_segment=0 patch_offset=0 patch_width=1 target_segment=0\n"
      "segment type=1 number=0\n  00\n"
      "segment type=2 number=1\n  00\n");
  ASSERT_NE(m, nullptr) << obj_errno;
  EXPECT_EQ(relocate(m.get(), 0x07, 0, 0), (relocation_run{0, ""}));
  EXPECT_EQ(code_of(m.get()), (std::vector<uint8_t>{0x07}));
}

// No place fits into a segment of length 0, so even offset 0 is refused. The buffer is not null
// there, so a null check would not catch this.
TEST_F(ModuleTest, RelocationIntoEmptySegmentIsOutside) {
  module_ptr m = load_fixture("module_place_outside.kmo");
  ASSERT_NE(m, nullptr) << obj_errno;
  EXPECT_EQ(relocate(m.get(), 0x100, 0x200, 0x300),
            (relocation_run{1, object_path() + ": relocation outside segment 1 at offset 0\n"}));
  EXPECT_EQ(code_of(m.get()), (std::vector<uint8_t>{0x01, 0x00}));
}

}  // namespace
