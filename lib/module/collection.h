// Pointer collection: an index-addressed array of untyped pointers that grows
// on demand in linked blocks of 32 slots.
//
//   collection c;                    // the caller owns the first block
//   collection_init(&c);             // all slots null, no further blocks
//   void** slot = collection_index(&c, 100);   // creates blocks up to slot 100
//   if (slot != nullptr) *slot = p;  // stays valid until collection_reset
//   collection_reset(&c);            // releases the blocks after the first
//
// Slot n lies in block n / 32 at position n mod 32. Blocks after the first
// are allocated by collection_index and owned by the collection; what the
// slots point to is never read, changed or released. There is no count of
// used slots; a slot never written reads as null.
//
// Failure: a negative index has no slot, and a block that cannot be
// allocated ends the walk; in both cases collection_index returns null and
// the chain stays as it was (blocks created before the failure stay linked).
#pragma once

inline constexpr int COLLECTION_BLOCK_SLOTS = 32;

struct collection {
  void* slots[COLLECTION_BLOCK_SLOTS];
  collection* next;
};

void collection_init(collection* c);
// Address of slot n, or null for a negative n or a block that cannot be had.
void** collection_index(collection* c, int n);
void collection_reset(collection* c);
