// Pointer collection: slots in linked blocks of 32, grown on demand.
#include "module/collection.h"

#include <cstdlib>

void collection_init(collection* c) {
  for (void*& slot : c->slots) slot = nullptr;
  c->next = nullptr;
}

void** collection_index(collection* c, int n) {
  if (n < 0) return nullptr;
  collection* block = c;
  int k = n;
  while (k >= COLLECTION_BLOCK_SLOTS) {
    if (block->next == nullptr) {
      // A fresh block is linked only once it is whole, so a failed
      // allocation leaves the chain as it was.
      collection* fresh = static_cast<collection*>(malloc(sizeof(collection)));
      if (fresh == nullptr) return nullptr;
      collection_init(fresh);
      block->next = fresh;
    }
    block = block->next;
    k -= COLLECTION_BLOCK_SLOTS;
  }
  return &block->slots[k];
}

void collection_reset(collection* c) {
  // Walks the chain iteratively rather than recursively: the release order
  // (far end first) does not matter to anyone, and a long chain must not
  // exhaust the stack.
  collection* block = c->next;
  while (block != nullptr) {
    collection* next = block->next;
    free(block);
    block = next;
  }
  collection_init(c);
}
