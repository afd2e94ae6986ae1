// Symbol table: 64 buckets chosen by the low six bits of the CRC-32 of the
// name, each a list newest first. The table stores name pointers only; the
// caller keeps the names alive. Allocation failure writes
// "symtab: out of memory" and ends the process with status 3.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr int SYMTAB_BUCKETS = 64;

struct symtab_entry {
  const char* name;
  int32_t segment;    // 0 code, 1 data, 2 bss, -1 unresolved
  uint32_t offset;
  int32_t flags;
};

struct symtab_node {
  symtab_node* next;
  symtab_entry entry;
};

struct symtab {
  symtab_node* buckets[SYMTAB_BUCKETS];
};

uint32_t name_hash(const char* name);
symtab* symtab_new();
void symtab_insert(symtab* table, const symtab_entry* entry);
symtab_entry* symtab_find(symtab* table, const char* name);
void symtab_dump(const symtab* table, FILE* out);
void symtab_free(symtab* table);
