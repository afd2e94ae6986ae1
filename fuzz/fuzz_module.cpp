// Fuzz target for the module loader and relocation: any bytes as an object
// file.
//
// module_load takes a file name, so the input goes to a scratch file first.
// The last 12 input bytes (the terminator's uninterpreted bytes in a
// well-formed object) give the three relocation bases, so the fuzzer can
// steer the arithmetic without disturbing the header. After relocating, the
// target looks up _main, dumps the symbol table to /dev/null and releases
// the module.
//
// Run: fuzz_module -close_fd_mask=2 -malloc_limit_mb=4200 corpus/module
// (stderr carries the reader's end-of-file warning and relocation messages;
// a bss of up to 4 GiB is a legal, untouched allocation, hence the malloc
// limit above the default that -rss_limit_mb sets.)
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "module/module.h"
#include "scratch_file.h"
#include "support/byte_order.h"

namespace {

struct scratch {
  char path[64] = "/tmp/fuzz_module_XXXXXX";
  FILE* null_stream = nullptr;
  bool ready = false;

  scratch() {
    int fd = mkstemp(path);
    if (fd < 0) return;
    close(fd);
    null_stream = fopen("/dev/null", "w");
    ready = null_stream != nullptr;
  }
  ~scratch() {
    unlink(path);
    if (null_stream) fclose(null_stream);
  }
};

scratch& the_scratch() {
  static scratch s;
  return s;
}

void set_bases_from_tail(loaded_module* m, const uint8_t* data, size_t size) {
  if (size < 12) return;  // keep the bases the loader chose
  const uint8_t* tail = data + size - 12;
  m->code_base = support_le32_load(tail);
  m->data_base = support_le32_load(tail + 4);
  m->bss_base = support_le32_load(tail + 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scratch& s = the_scratch();
  if (!s.ready || !scratch_write(s.path, data, size)) return 0;

  loaded_module* m = module_load(s.path);
  if (!m) return 0;
  set_bases_from_tail(m, data, size);
  module_relocate(m);
  if (symtab_entry* main_entry = symtab_find(m->symbols, "_main")) {
    fprintf(s.null_stream, "%s %08x\n", main_entry->name, static_cast<unsigned>(main_entry->offset));
  }
  symtab_dump(m->symbols, s.null_stream);
  module_free(m);
  return 0;
}
