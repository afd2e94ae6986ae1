// Fuzz target for kelmk's reading of descriptions: any bytes as a
// description. What kelmk accepts must come out the same when the text is
// read from a file in tiny blocks (every line crosses block ends) as from
// memory, must be exactly the size the checking reading announced, and, where
// keldump can print the object, the printed description must make the very
// same bytes again. A refusal must be the same both ways. Anything else is a
// finding (the target aborts).
//
// Run: fuzz_kelmk -close_fd_mask=3 corpus/kelmk
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "keldump/dump.h"
#include "kelmk/kelmk.h"
#include "scratch_file.h"

namespace {

// Objects past this size are skipped: they only slow the fuzzer down.
constexpr uint64_t LARGEST_OBJECT = uint64_t{1} << 20;

[[noreturn]] void finding(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s:\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// The object made from the description read through a stream; false when
// refused.
bool make_from_file(scratch_file& file, std::vector<uint8_t>* object, kelmk_failure* failure) {
  FILE* stream = std::fopen(file.path, "rb");
  if (!stream) return false;
  kelmk_text text;
  text.block_size = 7;
  kelmk_text_from_stream(&text, stream);
  kelmk_description d;
  kelmk_writer w;
  w.memory = object;
  bool made = kelmk_read(&text, &d, failure) && d.file_size <= LARGEST_OBJECT && kelmk_write(&d, &w, failure);
  std::fclose(stream);
  return made;
}

void check_printed_back(const std::vector<uint8_t>& object, std::string_view description) {
  static scratch_file made("/tmp/fuzz_kelmk_object_XXXXXX");
  if (!made.ready || !scratch_write(made.path, object.data(), object.size())) return;
  char* dump = nullptr;
  size_t dump_size = 0;
  FILE* out = open_memstream(&dump, &dump_size);
  if (!out) return;
  keldump_result result = keldump_dump(made.path, out);
  std::fclose(out);
  std::vector<uint8_t> rebuilt;
  kelmk_failure failure;
  if (result != KELDUMP_REFUSED && !kelmk_make(std::string_view(dump, dump_size), &rebuilt, &failure))
    finding("kelmk refuses keldump's print of its own object", description);
  if (result != KELDUMP_REFUSED && rebuilt != object) finding("the printed object rebuilds other bytes", description);
  std::free(dump);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view description(reinterpret_cast<const char*>(data), size);
  kelmk_text text;
  kelmk_text_from_memory(&text, description);
  kelmk_description d;
  kelmk_failure refused;
  bool accepted = kelmk_read(&text, &d, &refused);
  if (accepted && d.file_size > LARGEST_OBJECT) return 0;

  std::vector<uint8_t> object;
  kelmk_writer w;
  w.memory = &object;
  if (accepted && (!kelmk_write(&d, &w, &refused) || object.size() != d.file_size))
    finding("the object is not the size the checking reading announced", description);

  static scratch_file file("/tmp/fuzz_kelmk_text_XXXXXX");
  if (!file.ready || !scratch_write(file.path, data, size)) return 0;
  std::vector<uint8_t> streamed;
  kelmk_failure streamed_failure;
  bool streamed_accepted = make_from_file(file, &streamed, &streamed_failure);
  if (streamed_accepted != accepted) finding("read in blocks, the description is judged otherwise", description);
  if (!accepted && (streamed_failure.line != refused.line || streamed_failure.what != refused.what))
    finding("read in blocks, the refusal differs", description);
  if (accepted && streamed != object) finding("read in blocks, the description makes other bytes", description);

  if (accepted) check_printed_back(object, description);
  return 0;
}
