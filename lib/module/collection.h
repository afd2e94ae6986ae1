// Pointer collection: slots in linked blocks of 32, grown on demand.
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
