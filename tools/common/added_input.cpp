/*
 * Opens, checks and serves the extra input files whose bytes join the object's image.
 * added_read_all fills one entry per file: a binary file becomes a single stretch at its given
 * address, while record_read decodes the others into records. added_read then fetches bytes from
 * the record store, from memory or from the open file, depending on the kind and on whether
 * added_hold_in_memory has run. added_release_all ends the use of all entries and empties the
 * list.
 */
#include "common/added_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/refuse.h"

namespace {

constexpr uint64_t ADDRESS_SPACE = uint64_t{1} << 32;

// PLATFORM_END_OF_FILE gets its own text because it is no errno value that strerror could explain.
void report_system_failure(const program_desc& program, const char* name, platform_status status) {
  if (status == PLATFORM_END_OF_FILE) {
    convert_refuse(program.name, name, "unexpected end of file (was it shortened during the run?)");
  } else {
    convert_refuse(program.name, name, "%s", std::strerror(status));
  }
}

// A binary file: its bytes from the address the command line gave, which
// they must not carry past 0xFFFFFFFF.
bool read_binary(const program_desc& program, const cli_added_input& given, added_input* in) {
  if (platform_status error = platform_input_open(in->name, &in->input)) {
    report_system_failure(program, in->name, error);
    return false;
  }
  const uint64_t size = platform_input_size(in->input);
  // The command line refuses addresses above 0xFFFFFFFF, so the subtraction cannot wrap. From
  // 0xFFFFFFF0 there is room for 16 bytes: a size of 16 passes, 17 is refused.
  if (size > ADDRESS_SPACE - given.address) {
    convert_refuse(program.name, in->name, "its %llu bytes from 0x%08llX would lie past address 0xFFFFFFFF",
                   static_cast<unsigned long long>(size), static_cast<unsigned long long>(given.address));
    return false;
  }
  // An empty file gets no stretch, so added_report never computes a last address from a length of
  // 0 here.
  if (size != 0) in->records.pieces.push_back({given.address, size, 0});
  in->records.bytes = size;
  return true;
}

bool read_records(const program_desc& program, const cli_settings& settings, const cli_added_input& given,
                  added_input* in) {
  const record_format format = given.kind == CLI_ADDED_HEX ? RECORD_INTEL_HEX : RECORD_S_RECORD;
  return record_read(program.name, in->name, format, settings.overlap_replace, &in->records);
}

void release(added_input* in) {
  platform_input_close(in->input);
  in->input = nullptr;
  std::free(in->bytes);
  in->bytes = nullptr;
  if (in->kind != CLI_ADDED_BINARY) record_file_release(&in->records);
}

}  // namespace

bool added_read_all(const program_desc& program, const cli_settings& settings, added_inputs* out) {
  out->reserve(settings.added.size());
  for (const cli_added_input& given : settings.added) {
    auto in = std::make_unique<added_input>();
    in->kind = given.kind;
    // Borrowed from settings.added: the settings must outlive the inputs, with that list
    // unchanged.
    in->name = given.name.c_str();
    const bool read = given.kind == CLI_ADDED_BINARY ? read_binary(program, given, in.get())
                                                     : read_records(program, settings, given, in.get());
    // Stored before the result is looked at, so that added_release_all also frees what a failed
    // read left behind.
    out->push_back(std::move(in));
    if (!read) {
      added_release_all(out);
      return false;
    }
  }
  return true;
}

bool added_read(const program_desc& program, const added_input& in, uint64_t at, uint8_t* buffer, size_t n) {
  if (in.kind != CLI_ADDED_BINARY) return record_file_read(program.name, in.records, at, buffer, n);
  if (in.bytes != nullptr) {
    // Nothing checks the range here: at + n must stay within records.bytes.
    std::memcpy(buffer, in.bytes + at, n);
    return true;
  }
  if (platform_status status = platform_read_at(in.input, buffer, n, at)) {
    report_system_failure(program, in.name, status);
    return false;
  }
  return true;
}

void added_read_failed(const program_desc& program, const added_input& input, platform_status status) {
  report_system_failure(program, input.name, status);
}

bool added_hold_in_memory(const program_desc& program, added_input* in) {
  if (in->kind != CLI_ADDED_BINARY || in->bytes != nullptr) return true;
  const size_t size = static_cast<size_t>(in->records.bytes);
  // An empty file still asks for one byte, so that null means only a failed allocation and a
  // non-null pointer marks the input as held.
  in->bytes = platform_allocate_large(size != 0 ? size : 1);
  if (in->bytes == nullptr) {
    convert_refuse(program.name, in->name, "out of memory");
    return false;
  }
  // If this fails, buffer and open file both stay with the input until added_release_all.
  if (platform_status status = platform_read_at(in->input, in->bytes, size, 0)) {
    report_system_failure(program, in->name, status);
    return false;
  }
  platform_input_close(in->input);
  in->input = nullptr;
  return true;
}

void added_report(FILE* report, const added_inputs& inputs) {
  if (report == nullptr) return;
  for (const auto& in : inputs) {
    std::fprintf(report, "added %s: ", in->name);
    const std::vector<record_piece>& pieces = in->records.pieces;
    if (pieces.empty()) {
      std::fprintf(report, "0 bytes");
    } else {
      // The last address is inclusive: a last stretch at 0x100 of 16 bytes prints 0000010f.
      const record_piece& last = pieces.back();
      std::fprintf(report, "%08llx to %08llx, %llu bytes", static_cast<unsigned long long>(pieces.front().address),
                   static_cast<unsigned long long>(last.address + last.length - 1),
                   static_cast<unsigned long long>(in->records.bytes));
    }
    std::fprintf(report, in->records.start_record ? "; its start address is not used\n" : "\n");
  }
}

void added_release_all(added_inputs* inputs) {
  for (auto& in : *inputs) release(in.get());
  inputs->clear();
}
