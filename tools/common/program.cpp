#include "common/program.h"

#include "common/cli.h"
#include "common/convert.h"
#include "system/output.h"
#include "system/platform.h"

namespace {

// The added inputs' report lines, after the object's and the writer's, and
// the image they make, from its first byte to its last (padding and
// checksum included).
void report_added(const conversion& c) {
  if (c.added.empty() || c.report == nullptr) return;
  added_report(c.report, c.added);
  if (c.image.length == 0) {
    convert_report(c, "image: empty\n");
  } else {
    convert_report(c, "image: %08llx to %08llx\n", static_cast<unsigned long long>(c.image.first_address),
                   static_cast<unsigned long long>(c.image.first_address + c.image.length - 1));
  }
  convert_flush_report(c);
}

// An output that is an added binary file: its bytes are read first, as the
// object's are, before the output replaces them.
bool hold_added_outputs(const program_desc& program, const output_file& out, conversion* c) {
  for (auto& added : c->added) {
    if (added->input != nullptr && platform_output_is_input(out.file, added->input) &&
        !added_hold_in_memory(program, added.get()))
      return false;
  }
  return true;
}

// Opens the output, has the writer fill it and completes or gives it up.
int write_output(const program_desc& program, const cli_settings& settings, conversion* c) {
  const char* name = settings.output_name;
  if (program.check != nullptr) {
    if (int status = program.check(program, settings, *c)) return status;
  }
  uint64_t size = program.size(settings, *c);
  // A line end asked for by name is written as it is, on every system.
  bool text = program.text_output && settings.line_end == CLI_LINE_END_SYSTEM;
  output_file out;
  if (int status = output_open(program.name, name, text, &out)) return status;
  // An output that is the input itself: everything still in it is read, and
  // it is closed, before the output is emptied or replaced.
  if (platform_output_is_input(out.file, c->input) && !convert_load_all(program, c)) return output_discard(&out);
  if (!hold_added_outputs(program, out, c)) return output_discard(&out);
  switch (program.write(program, settings, *c, &out)) {
    // A writer that handed over other than it said is at fault: the image
    // cannot be trusted, and the run fails as a failed write would.
    case OUTPUT_WRITTEN: report_added(*c); return output_close(program.name, name, &out, out.handed_over == size);
    case OUTPUT_WRITE_FAILED: return output_close(program.name, name, &out, false);
    case OUTPUT_READ_FAILED: break;
  }
  return output_discard(&out);
}

int run(const program_desc& program, int argc, const char* const* argv, conversion* c) {
  cli_result parsed = cli_parse(program, argc, argv);
  if (int status = cli_report(program, parsed); parsed.status != CLI_OK) return status;
  // What an allocation failure reports, where program_main asked for that.
  platform_out_of_memory_concerns(parsed.settings.input_name);
  if (int status = convert_prepare(program, parsed.settings, c); status != 0) return status;
  return write_output(program, parsed.settings, c);
}

}  // namespace

int program_run(const program_desc& program, int argc, const char* const* argv) {
  conversion c;
  int status = run(program, argc, argv, &c);
  convert_release(&c);
  return status;
}

int program_main(const program_desc& program, int argc, const char* const* argv) {
  platform_start_program();
  platform_end_when_out_of_memory(program.name);
  // Left to process exit, which reclaims the module and its symbol table at
  // once instead of node by node; reached from a static pointer, so that a
  // leak checker still reaches it, and never destroyed (its destructor would
  // free the runs and the added inputs one by one, and leave their open
  // files behind unreachable).
  static conversion* const left_to_exit = new conversion;
  return run(program, argc, argv, left_to_exit);
}
