// Fuzz target for keldump: any bytes as an object file. Whatever the reader
// opens is dumped, and kelmk must rebuild the very same bytes from the dump
// (also where part of the header area is dumped raw); what the reader
// refuses ends there. A dump that kelmk refuses or that rebuilds other bytes
// is a finding (the target aborts). The same bytes as a JSON document
// (--json, with and without kelbin's placement): a document comes out
// exactly where the text dump is complete, and a refused one writes nothing.
//
// Run: fuzz_keldump -close_fd_mask=3 corpus/keldump   (the reader's messages
// would otherwise flood the log)
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/convert.h"
#include "keldump/dump.h"
#include "keldump/json.h"
#include "kelmk/kelmk.h"
#include "scratch_file.h"

namespace {

// keldump --json on the file; false where it failed but wrote anything.
bool json_is_whole_or_nothing(const char* path, const keldump_place_request* place, int* status) {
  char* doc = nullptr;
  size_t doc_size = 0;
  FILE* out = open_memstream(&doc, &doc_size);
  if (!out) std::abort();
  conversion c;
  *status = keldump_json(convert_open_stream(path, &c), path, &c, place, out);
  convert_release(&c);
  std::fclose(out);
  bool sound = *status == 0 ? doc_size > 0 : doc_size == 0;
  std::free(doc);
  return sound;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // keldump takes a file name, so the input goes to a scratch file first.
  static scratch_file input("/tmp/fuzz_keldump_XXXXXX");
  if (!input.ready || !scratch_write(input.path, data, size)) return 0;

  char* text = nullptr;
  size_t text_size = 0;
  FILE* out = open_memstream(&text, &text_size);
  if (!out) return 0;
  keldump_result result = keldump_dump(input.path, out);
  std::fclose(out);

  if (result != KELDUMP_REFUSED) {
    kelmk_failure failure;
    std::vector<uint8_t> rebuilt;
    if (!kelmk_make(std::string_view(text, text_size), &rebuilt, &failure)) {
      std::fprintf(stderr, "kelmk refuses the dump at line %" PRIu64 ": %s\n%s", failure.line, failure.what.c_str(),
                   text);
      std::abort();
    }
    if (rebuilt != std::vector<uint8_t>(data, data + size)) {
      std::fprintf(stderr, "the dump rebuilds other bytes:\n%s", text);
      std::abort();
    }
  }
  std::free(text);

  int status = 0;
  if (!json_is_whole_or_nothing(input.path, nullptr, &status) || (status == 0) != (result == KELDUMP_DECODED)) {
    std::fprintf(stderr, "the JSON document (status %d) does not match the text dump (%d)\n", status, result);
    std::abort();
  }
  keldump_place_request place{0x100, 16};
  if (!json_is_whole_or_nothing(input.path, &place, &status)) {
    std::fprintf(stderr, "a refused JSON document with placement wrote something\n");
    std::abort();
  }
  return 0;
}
