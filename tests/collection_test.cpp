// Pointer collection.
#include <gtest/gtest.h>

#include <ostream>

#include "module/collection.h"

namespace {

// Number of blocks chained behind the first one.
int extra_blocks(const collection& c) {
  int count = 0;
  for (const collection* b = c.next; b != nullptr; b = b->next) ++count;
  return count;
}

// The destructor resets the collection, so blocks a test added are released even when an ASSERT
// returns early.
struct collection_holder {
  collection c;
  collection_holder() { collection_init(&c); }
  ~collection_holder() { collection_reset(&c); }
};

TEST(Collection, InitEmptiesEverySlot) {
  collection c;
  // The slots and next first get a non-null address, so only collection_init can have made them
  // null. next points at c itself, so following it would never reach an end.
  for (void*& slot : c.slots) slot = &c;
  c.next = &c;
  collection_init(&c);
  for (void* slot : c.slots) EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(c.next, nullptr);
}

// A block holds 32 slots, so block is index / 32 and position is index % 32: index 100 gives block
// 3 and position 4.
struct index_case {
  int index;
  int blocks_after;  // blocks behind the first once the index was asked for
  int block;         // which block holds the slot (0: the first)
  int position;
};
// GoogleTest finds this by argument-dependent lookup and uses it in place of a dump of raw bytes.
void PrintTo(const index_case& c, std::ostream* os) { *os << "index " << c.index; }

class CollectionIndex : public testing::TestWithParam<index_case> {};

TEST_P(CollectionIndex, GrowsJustFarEnough) {
  const index_case& k = GetParam();
  collection_holder h;
  void** slot = collection_index(&h.c, k.index);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(extra_blocks(h.c), k.blocks_after);
  collection* block = &h.c;
  for (int i = 0; i < k.block; ++i) block = block->next;
  EXPECT_EQ(slot, &block->slots[k.position]);
  EXPECT_EQ(*slot, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Indices, CollectionIndex,
                         testing::Values(index_case{0, 0, 0, 0}, index_case{31, 0, 0, 31}, index_case{32, 1, 1, 0},
                                         index_case{63, 1, 1, 31}, index_case{64, 2, 2, 0}, index_case{100, 3, 3, 4}));

TEST(Collection, BlocksCreatedOnTheWayAreEmpty) {
  collection_holder h;
  ASSERT_NE(collection_index(&h.c, 100), nullptr);
  // Index 100 needs blocks 0 to 3, which hold 4 * 32 = 128 slots, so the loop visits each slot
  // without growing the chain.
  for (int n = 0; n < 128; ++n) EXPECT_EQ(*collection_index(&h.c, n), nullptr) << n;
  EXPECT_EQ(extra_blocks(h.c), 3);
}

TEST(Collection, SameIndexGivesSameSlotAndKeepsThePointer) {
  collection_holder h;
  int value = 7;
  *collection_index(&h.c, 70) = &value;
  *collection_index(&h.c, 5) = &value;
  collection_index(&h.c, 200);  // growing further moves nothing
  EXPECT_EQ(collection_index(&h.c, 70), collection_index(&h.c, 70));
  EXPECT_EQ(*collection_index(&h.c, 70), &value);
  EXPECT_EQ(*collection_index(&h.c, 5), &value);
  EXPECT_EQ(*collection_index(&h.c, 71), nullptr);
}

TEST(Collection, NegativeIndexHasNoSlot) {
  collection_holder h;
  // In C++ -1 / 32 is 0 and -32 / 32 is -1, so a test of the block number alone would let -1
  // through.
  EXPECT_EQ(collection_index(&h.c, -1), nullptr);
  EXPECT_EQ(collection_index(&h.c, -32), nullptr);
  EXPECT_EQ(extra_blocks(h.c), 0);
}

TEST(Collection, ResetEmptiesAndReleases) {
  collection_holder h;
  int value = 1;
  *collection_index(&h.c, 3) = &value;
  *collection_index(&h.c, 130) = &value;
  // Index 130 made four extra blocks. After the reset the collection must work again without
  // collection_init, and index 32 then adds just one.
  collection_reset(&h.c);
  EXPECT_EQ(h.c.next, nullptr);
  for (void* slot : h.c.slots) EXPECT_EQ(slot, nullptr);
  void** again = collection_index(&h.c, 32);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(*again, nullptr);
  EXPECT_EQ(extra_blocks(h.c), 1);
}

TEST(Collection, ResetOfUngrownCollectionClearsItsSlots) {
  collection c;
  collection_init(&c);
  int value = 1;
  *collection_index(&c, 31) = &value;
  // With no block chained behind it, the first block must still be cleared.
  collection_reset(&c);
  EXPECT_EQ(c.slots[31], nullptr);
  EXPECT_EQ(c.next, nullptr);
}

}  // namespace
