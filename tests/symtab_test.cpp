// Symbol table and its CRC-32 name hash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <ostream>
#include <string>

#include "harness.h"
#include "module/symtab.h"

namespace {

// What symtab_dump writes.
std::string dump_text(const symtab* table) {
  return written_by([&](FILE* out) { symtab_dump(table, out); });
}

// Inserts the entries in the order given.
void insert_all(symtab* table, std::initializer_list<symtab_entry> entries) {
  // Passes pointers into a list that is gone once the caller's statement ends, which works because
  // the table copies the record. The names are not copied, so they have to outlive the lookups.
  for (const symtab_entry& e : entries) symtab_insert(table, &e);
}

struct table_holder {
  symtab* table = symtab_new();
  ~table_holder() { symtab_free(table); }
};

struct hash_case {
  const char* name;
  uint32_t crc;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// hash_case. std::dec puts the stream back to decimal for what is printed next.
void PrintTo(const hash_case& c, std::ostream* os) {
  *os << (*c.name ? c.name : "(empty name)") << " -> 0x" << std::hex << c.crc << std::dec;
}

class NameHash : public testing::TestWithParam<hash_case> {};

TEST_P(NameHash, IsTheIeeeCrc32OfTheName) { EXPECT_EQ(name_hash(GetParam().name), GetParam().crc); }

// Check values of CRC-32/ISO-HDLC; the high-bit bytes make sure bytes are
// taken as unsigned.
INSTANTIATE_TEST_SUITE_P(Values, NameHash,
                         testing::Values(hash_case{"", 0x00000000u}, hash_case{"123456789", 0xCBF43926u},
                                         hash_case{"a", 0xE8B7BE43u}, hash_case{"abc", 0x352441C2u},
                                         hash_case{"The quick brown fox jumps over the lazy dog", 0x414FA339u},
                                         hash_case{"\xff", 0xFF000000u}));

struct bucket_case {
  const char* name;
  int bucket;
};
void PrintTo(const bucket_case& c, std::ostream* os) {
  *os << (*c.name ? c.name : "(empty name)") << " -> bucket " << c.bucket;
}

class Bucket : public testing::TestWithParam<bucket_case> {};

TEST_P(Bucket, IsTheLowSixBitsOfTheHash) {
  const bucket_case& c = GetParam();
  // Checks the hand-written bucket number against the hash before looking at the table, so a wrong
  // row is not mistaken for a misplaced node. The CRC of abc ends in 0xC2, whose low six bits are
  // 2.
  ASSERT_EQ(static_cast<int>(name_hash(c.name) & 0x3F), c.bucket);
  table_holder t;
  symtab_entry e = {c.name, 0, 0, 0};
  symtab_insert(t.table, &e);
  ASSERT_NE(t.table->buckets[c.bucket], nullptr);
  // Compares addresses, not letters: the node must hold the very pointer it was given.
  EXPECT_EQ(t.table->buckets[c.bucket]->entry.name, c.name);
}

INSTANTIATE_TEST_SUITE_P(Examples, Bucket,
                         testing::Values(bucket_case{"", 0}, bucket_case{"abc", 2}, bucket_case{"_main", 63}));

TEST(Symtab, NewTableHasEmptyBucketsAndFindsNothing) {
  table_holder t;
  for (const symtab_node* head : t.table->buckets) EXPECT_EQ(head, nullptr);
  EXPECT_EQ(symtab_find(t.table, "_main"), nullptr);
}

TEST(Symtab, InsertCopiesTheFieldsButNotTheName) {
  table_holder t;
  char name[] = "start";
  symtab_entry e = {name, 1, 0x1234, -5};
  symtab_insert(t.table, &e);
  e.offset = 0;  // the table holds its own copy of the record
  symtab_entry* found = symtab_find(t.table, "start");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, name);
  EXPECT_EQ(found->segment, 1);
  EXPECT_EQ(found->offset, 0x1234u);
  EXPECT_EQ(found->flags, -5);
}

// A new entry goes to the head of its bucket's chain and replaces nothing, so a lookup meets
// offset 0x200 first and the older entry stays listed behind it.
TEST(Symtab, SecondEntryOfTheSameNameIsFoundAndDumpedFirst) {
  table_holder t;
  insert_all(t.table, {{"_main", 0, 0x100, 0}, {"_main", 0, 0x200, 0}});
  symtab_entry* found = symtab_find(t.table, "_main");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->offset, 0x200u);
  EXPECT_EQ(dump_text(t.table),
            "Symbol table is ...\n"
            " ... slot 63 ...\n"
            "_main                            code:00000200 (0)\n"
            "_main                            code:00000100 (0)\n"
            "........... end of Symbol table.\n");
}

TEST(Symtab, LookupIsCaseSensitive) {
  table_holder t;
  symtab_entry e = {"_main", 0, 0, 0};
  symtab_insert(t.table, &e);
  EXPECT_EQ(symtab_find(t.table, "_MAIN"), nullptr);
  EXPECT_NE(symtab_find(t.table, "_main"), nullptr);
}

// A name other than "n0" that falls into the same bucket, found by search so
// the test does not rest on a hand-picked collision.
std::string bucket_mate_of_n0() {
  uint32_t wanted = name_hash("n0") & 0x3F;
  // Starts at 1 so that n0 cannot be its own mate. The loop has no upper bound; with 64 buckets a
  // match should take some 64 tries on average.
  for (int i = 1;; ++i) {
    // Appended, not "n" + ...: mingw's g++ 12 at -O3 warns falsely (-Wrestrict) on the latter.
    std::string candidate = std::string("n").append(std::to_string(i));
    if ((name_hash(candidate.c_str()) & 0x3F) == wanted) return candidate;
  }
}

TEST(Symtab, NamesSharingABucketAreToldApart) {
  table_holder t;
  // Declared after the table and so destroyed before it: symtab_free runs when this name is
  // already gone and must not read it.
  std::string mate = bucket_mate_of_n0();
  // The mate goes in last and sits in front of n0, so finding n0 means passing a node whose name
  // differs.
  insert_all(t.table, {{"n0", 0, 1, 0}, {mate.c_str(), 0, 2, 0}});
  ASSERT_NE(symtab_find(t.table, "n0"), nullptr);
  ASSERT_NE(symtab_find(t.table, mate.c_str()), nullptr);
  EXPECT_EQ(symtab_find(t.table, "n0")->offset, 1u);
  EXPECT_EQ(symtab_find(t.table, mate.c_str())->offset, 2u);
}

TEST(Symtab, FoundEntryMayBeChangedInPlace) {
  table_holder t;
  symtab_entry e = {"x", 0, 1, 0};
  symtab_insert(t.table, &e);
  // symtab_find hands out a pointer to the table's own record, so the next lookup sees this write.
  symtab_find(t.table, "x")->offset = 99;
  EXPECT_EQ(symtab_find(t.table, "x")->offset, 99u);
}

TEST(SymtabDump, EmptyTableIsTwoLines) {
  table_holder t;
  EXPECT_EQ(dump_text(t.table),
            "Symbol table is ...\n"
            "........... end of Symbol table.\n");
}

struct dump_case {
  symtab_entry entry;
  const char* line;
};
void PrintTo(const dump_case& c, std::ostream* os) { *os << c.entry.name << " in segment " << c.entry.segment; }

class DumpLine : public testing::TestWithParam<dump_case> {};

TEST_P(DumpLine, ShowsTheEntry) {
  table_holder t;
  symtab_insert(t.table, &GetParam().entry);
  int bucket = static_cast<int>(name_hash(GetParam().entry.name) & 0x3F);
  EXPECT_EQ(dump_text(t.table), "Symbol table is ...\n ... slot " + std::to_string(bucket) + " ...\n" +
                                    GetParam().line + "........... end of Symbol table.\n");
}

// Segments 0, 1 and 2 print as code, data and bss, -1 as an unresolved reference without offset or
// flags, and 7, which has no name, as its number. The name is padded to 32 columns but not cut, so
// the 37-character one pushes the rest to the right.
INSTANTIATE_TEST_SUITE_P(
    Segments, DumpLine,
    testing::Values(dump_case{{"x", 1, 0x1F, 0}, "x                                data:0000001f (0)\n"},
                    dump_case{{"start", 0, 0xABCDEF12u, 7}, "start                            code:abcdef12 (7)\n"},
                    dump_case{{"buf", 2, 0, -3}, "buf                              bss:00000000 (-3)\n"},
                    dump_case{{"ext", -1, 0x55, 9}, "ext                              Unresolved reference\n"},
                    dump_case{{"odd", 7, 0x110, 0}, "odd                              7:00000110 (0)\n"},
                    dump_case{{"a_name_that_is_longer_than_thirty_two", 0, 1, 0},
                              "a_name_that_is_longer_than_thirty_two code:00000001 (0)\n"}));

TEST(SymtabDump, BucketsInIncreasingOrder) {
  table_holder t;
  // _main goes in first but hashes to slot 63, so abc from slot 2 coming out ahead of it shows
  // that the slot sets the order, not the insertion.
  insert_all(t.table, {{"_main", 0, 0x10, 0}, {"abc", 1, 0x20, 0}});
  EXPECT_EQ(dump_text(t.table),
            "Symbol table is ...\n"
            " ... slot 2 ...\n"
            "abc                              data:00000020 (0)\n"
            " ... slot 63 ...\n"
            "_main                            code:00000010 (0)\n"
            "........... end of Symbol table.\n");
}

TEST(SymtabFree, ReleasesEveryNodeButNotTheNames) {
  // Run under the sanitizers, a leak or a freed name shows here.
  symtab* table = symtab_new();
  // A hundred names in 64 buckets force at least one chain of two or more nodes, so the free has
  // to follow chains as well as walk the buckets. The fixed array keeps the strings in place while
  // the table points at their characters.
  std::string names[100];
  for (int i = 0; i < 100; ++i) {
    names[i] = "sym" + std::to_string(i);
    symtab_entry e = {names[i].c_str(), 0, static_cast<uint32_t>(i), 0};
    symtab_insert(table, &e);
  }
  symtab_free(table);
  EXPECT_EQ(names[99], "sym99");
}

#ifndef KEL_INSTRUMENTED
[[noreturn]] void insert_without_end() {
  cap_address_space();
  symtab* table = symtab_new();
  symtab_entry e = {"x", 0, 0, 0};
  // Duplicates are kept, so inserting one name again and again takes new memory until an
  // allocation fails under the cap.
  for (;;) symtab_insert(table, &e);
}

TEST(SymtabDeathTest, OutOfMemoryEndsTheProcessWithStatus3) {
  SKIP_ON_WINDOWS("needs an address-space cap");
  SKIP_UNDER_QEMU_USER("the emulator keeps the address-space cap off the program it runs");
  // The threadsafe style starts the test program afresh for the child, and the cap is set within
  // that child, so the other tests keep their memory.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(insert_without_end(), testing::ExitedWithCode(3), "^symtab: out of memory\n$");
}
#endif

}  // namespace

namespace {

struct visit_log {
  std::string lines;
  size_t stop_after = SIZE_MAX;
};

bool log_entry(const symtab_entry& entry, void* context) {
  auto& log = *static_cast<visit_log*>(context);
  log.lines += symtab_entry_line(entry);
  // Counts down after logging, so the entry that brings the count to 0 is still in the log: from
  // 2, the first visit leaves 1 and goes on, the second leaves 0 and stops.
  return --log.stop_after != 0;
}

// Every entry once, in the dump's order, and no further than the visitor
// wants.
TEST(Symtab, ForEachVisitsTheEntriesInTheDumpsOrder) {
  table_holder t;
  // The visit order is the empty name in slot 0, the unresolved abc and then the older abc in slot
  // 2, and _main in slot 63.
  insert_all(t.table, {{"_main", 0, 0x110, 0}, {"abc", 1, 4, 2}, {"", 2, 0, 0}, {"abc", -1, 0, 0}});
  visit_log all;
  EXPECT_TRUE(symtab_for_each(t.table, log_entry, &all));
  std::string dump;
  for (const symtab_node* head : t.table->buckets)
    for (const symtab_node* node = head; node; node = node->next) dump += symtab_entry_line(node->entry);
  EXPECT_EQ(all.lines, dump);
  visit_log two;
  // The second visit falls between the two abc entries, so stopping has to leave the chain as well
  // as skip the later buckets.
  two.stop_after = 2;
  EXPECT_FALSE(symtab_for_each(t.table, log_entry, &two));
  EXPECT_EQ(two.lines, dump.substr(0, dump.find('\n', dump.find('\n') + 1) + 1));
}

}  // namespace
