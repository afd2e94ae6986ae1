// Fuzz target for the object reader: any bytes as an object file.
//
// Opens the input from a memory stream, loads the header area and every
// segment into buffers of exactly the tabled size (so the sanitizers see any
// access past them), decodes every record, and closes. A tabled length larger
// than the input cannot be loaded from it and is skipped, which keeps the
// fuzzer from allocating gigabytes for a forged length.
//
// Run: fuzz_reader -close_fd_mask=2 corpus/reader   (the reader's end-of-file
// warning would otherwise flood the log)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "objfile/reader.h"

namespace {

std::unique_ptr<uint8_t[]> load_area(object_file* f, int index, int32_t length, size_t input_size) {
  if (length < 0 || static_cast<size_t>(length) > input_size) return nullptr;
  // Never a zero-sized allocation: the reader takes a null buffer as "no header".
  auto buffer = std::make_unique<uint8_t[]>(length > 0 ? static_cast<size_t>(length) : 1);
  if (obj_load_segment(f, index, buffer.get()) != 0) return nullptr;
  return buffer;
}

void decode_all_records(object_file* f) {
  // Each call moves past at least the record prefix or ends the area, so this
  // ends; refused records do not stop it, to reach what lies behind them.
  while (f->header_position < f->header_length) obj_next_record(f);
  obj_next_record(f);
  obj_rewind_header(f);
  while (obj_next_record(f)) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
  if (!stream) return 0;

  object_file f{};
  if (obj_open_stream(&f, stream, nullptr, "fuzz.o") != 0) return 0;  // the reader closed it

  auto header = load_area(&f, -1, f.header_length, size);
  std::vector<std::unique_ptr<uint8_t[]>> contents;
  for (int i = 0; i < f.segment_count; ++i) {
    const segment_entry& entry = f.segments[i];
    contents.push_back(load_area(&f, i, entry.length, size));
    (void)obj_segment_type_name(entry.type);
    (void)obj_find_segment(&f, entry.number);
  }
  obj_load_segment(&f, f.segment_count, nullptr);
  obj_close(&f);

  if (header) decode_all_records(&f);
  return 0;
}
