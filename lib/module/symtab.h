// Symbol table: 64 buckets chosen by the low six bits of the CRC-32 of the
// name, each a list newest first. The table stores name pointers only; the
// caller keeps the names alive. Allocation failure writes
// "symtab: out of memory" and ends the process with status 3, unless the
// program has set a handler of its own for it.
//
//   symtab* t = symtab_new();                    // never null
//   symtab_entry e = {"_main", 0, 0x110, 0};
//   symtab_insert(t, &e);                        // copies the four fields
//   symtab_entry* found = symtab_find(t, "_main");  // null when absent
//   symtab_dump(t, stdout);
//   symtab_free(t);                              // nodes and buckets, not names
//
// Equal names may be inserted more than once; find returns the newest.
// name_hash is CRC-32/ISO-HDLC (0 for the empty name).
// The dump labels segments 0, 1, 2 as code, data, bss, -1 as an unresolved
// reference, and any other segment by its number in decimal ("7:00000110").
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

inline constexpr int SYMTAB_BUCKETS = 64;

struct symtab_entry {
  const char* name;
  int32_t segment;  // 0 code, 1 data, 2 bss, -1 unresolved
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
// Hands every entry to visit, in the dump's order (bucket after bucket, each
// newest first), for a caller that shows the table its own way; stops where
// visit returns false, and returns false then.
using symtab_visitor = bool (*)(const symtab_entry& entry, void* context);
bool symtab_for_each(const symtab* table, symtab_visitor visit, void* context);
// What symtab_dump writes, as text (keldump prints it as comments).
std::string symtab_text(const symtab* table);

// One entry's line of the dump, line end included.
std::string symtab_entry_line(const symtab_entry& entry);
void symtab_free(symtab* table);

// What an allocation failure calls first, for a program that ends such a
// run with its own message; where it returns, the message and status 3
// follow as without it. Null restores the default.
using symtab_out_of_memory_handler = void (*)();
void symtab_set_out_of_memory_handler(symtab_out_of_memory_handler handler);
